% The MATLAB/Octave package in a few lines: the server, its models, a
% second of rigid-body poses read as arrays, and the poses of 8 ms ago.
%   addpath('<prefix>/share/kinlume/matlab')   % the folder that holds +kinlume
% Try it against a simulated server:  kinlume-sim --unicast --command-port 3000 &
%   octave-cli --eval "port = 3000; run('minimal.m')"     (port: 1510 when not set)
if ~exist('port', 'var')
  port = 1510;
end
c = kinlume.Client('server', '127.0.0.1', 'local', '127.0.0.1', 'unicast', true, 'commandPort', port);
s = c.Server;
fprintf('Server: %s %s at %s\n', s.name, sprintf('%d.', s.version), s.address);
fprintf('FrameRate: %s\n', c.command('FrameRate'));
for m = c.models()
  fprintf('%s "%s"\n', m.type, m.name);
end
c.start(10000);   % buffer up to 10,000 frames as they arrive
pause(1);
F = c.read();     % every frame since start(), as arrays
b = F.rigid_bodies;
% Angles about X, Y, Z (static axes), radians; N x B x 3 like position_m.
e = kinlume.quat_to_euler(b.orientation_xyzw, 'XYZs');
for i = max(1, numel(F.frame_number) - 4):numel(F.frame_number)   % the last five frames
  for k = 1:numel(b.id)
    p = squeeze(b.position_m(i, k, :));
    a = squeeze(e(i, k, :)) * 180 / pi;
    fprintf('%d %s (%d): %.3f %.3f %.3f m, XYZ %.1f %.1f %.1f deg\n', F.frame_number(i), b.name{k}, b.id(k), p, a);
  end
end
fprintf('%d frames, %d dropped\n', numel(F.frame_number), F.dropped);
% The rigid bodies at any time of the arrivals' clock: here 8 ms ago, between two frames.
p = c.pose_at(kinlume.monotonic_ns() - 8e6);
for k = find(p.skeleton_id' < 0)
  fprintf('8 ms ago, body %d: %.3f %.3f %.3f m (state %d, 1: interpolated)\n', p.id(k), p.position_m(k, :), p.state(k));
end
c.stop();
delete(c);
