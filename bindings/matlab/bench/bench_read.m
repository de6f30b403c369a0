% The MATLAB/Octave package at 1,000 studio frames a second: read() in blocks
% of about a second for SECONDS, every frame accounted for (frame numbers
% without a gap across the blocks, nothing dropped), and the time of read()
% per 1,000 frames against a baseline of the same run: Octave making the
% same arrays itself (nan() of each output's size, filled once).
% Run by scripts/bench_octave.sh, which starts kinlume-sim on KINLUME_SIM_PORT.
port = str2double(getenv('KINLUME_SIM_PORT'));
seconds = str2double(getenv('KINLUME_BENCH_SECONDS'));
c = kinlume.Client('unicast', true, 'commandPort', port);
c.start(20000);
blocks = {};
times = [];
started = tic;
while toc(started) < seconds
  pause(1);
  t = tic;
  F = c.read();
  times(end + 1) = toc(t);
  blocks{end + 1} = F;
end
c.stop();
F = c.read();  % what arrived during the last read
blocks{end + 1} = F;
numbers = cell2mat(cellfun(@(b) b.frame_number, blocks, 'UniformOutput', false)');
dropped = sum(cellfun(@(b) b.dropped, blocks));
truncated = sum(cellfun(@(b) b.truncated, blocks));
gaps = sum(diff(numbers) - 1);
frames = numel(numbers);
counts = cellfun(@(b) numel(b.frame_number), blocks(1:end - 1));

% The baseline: the same arrays made by Octave, per 1,000 frames.
B = blocks{1};
nb = numel(B.rigid_bodies.id); ns = numel(B.skeletons.id); nm = numel(B.labeled_markers.id);
n = 1000;
base = zeros(1, 5);
for k = 1:numel(base)
  t = tic;
  a = {nan(n, 1), nan(n, 1), nan(n, 1), nan(n, nb, 3), nan(n, nb, 4), nan(n, nb), false(n, nb), ...
       nan(n, ns, 3), nan(n, ns, 4), nan(n, ns), false(n, ns), nan(n, nm, 3), nan(n, nm)};
  for j = 1:numel(a)
    a{j}(:) = 1;
  end
  base(k) = toc(t);
end
per1000 = 1000 * times ./ counts;
printf('scene: %d rigid bodies, %d skeleton segments, %d labeled markers per frame\n', nb, ns, nm);
printf('frames read: %d in %.1f s (%.0f per second), lost: %d (gaps %d, dropped %d), truncated %d\n', ...
       frames, toc(started), frames / toc(started), gaps + dropped, gaps, dropped, truncated);
printf('read() per 1,000 frames: median %.2f ms (min %.2f, max %.2f) over %d blocks of %d to %d frames\n', ...
       1000 * median(per1000), 1000 * min(per1000), 1000 * max(per1000), numel(per1000), min(counts), max(counts));
printf('baseline (the same arrays made by Octave): %.2f ms per 1,000 frames\n', 1000 * median(base));
printf('read() / baseline: %.2fx\n', median(per1000) / median(base));
delete(c);
if gaps + dropped > 0
  exit(1);
end
