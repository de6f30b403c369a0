function check_frame(f, sim)
%CHECK_FRAME Every field of frame f (in the layout of a polled frame) equals
%   what the simulator's scene holds for its frame number, read from the
%   native records; bodies, segments and markers not in the frame have NaN
%   and are not tracked.
  v = sim_fields(kinlume_testsim_mex('frame_fields', sim.handle, f.frame_number));
  n = f.frame_number;
  check(v('iFrame') == n, 'frame %d: the scene has frame %d', n, v('iFrame'));
  check(f.latency_ms == v('fLatency'), 'frame %d: latency_ms %g, scene %g', n, f.latency_ms, v('fLatency'));
  check(f.timecode == v('PackedTimecode') && f.subframe == v('Subframe'), 'frame %d: timecode', n);
  check(isa(f.arrival_utc_ns, 'int64') && isa(f.arrival_monotonic_ns, 'int64'), 'arrival times are not int64');
  % Arrived within the last minute by the real-time clock.
  now_ns = int64(round(time() * 1e9));
  check(abs(double(now_ns - f.arrival_utc_ns)) < 60e9, 'frame %d: arrival_utc_ns %d is not now', n, f.arrival_utc_ns);
  check(f.arrival_monotonic_ns > 0, 'frame %d: no monotonic arrival time', n);

  seen = check_poses(f.rigid_bodies, v, 'RigidBodies', v('nRigidBodies'), zeros(1, 0), n);
  check(all(~f.rigid_bodies.tracked(~seen)) && all(isnan(f.rigid_bodies.position_m(~seen, :))(:)), ...
        'frame %d: a rigid body not in the frame has values', n);
  seen = false(1, numel(f.skeletons.id));
  for s = 0:v('nSkeletons') - 1
    at = sprintf('Skeletons[%d]', s);
    seen = seen | check_poses(f.skeletons, v, [at '.RigidBodies'], v([at '.nRigidBodies']), v([at '.ID']), n);
  end
  check(all(~f.skeletons.tracked(~seen)), 'frame %d: a segment not in the frame is tracked', n);
  seen = false(1, numel(f.labeled_markers.id));
  for k = 0:v('nMarkers') - 1
    at = sprintf('LabeledMarkers[%d]', k);
    c = find(f.labeled_markers.id == v([at '.ID']));
    check(numel(c) == 1, 'frame %d: labeled marker %d has %d columns', n, v([at '.ID']), numel(c));
    check(isequal(f.labeled_markers.position_m(c, :), [v([at '.x']), v([at '.y']), v([at '.z'])]), ...
          'frame %d: labeled marker %d position', n, v([at '.ID']));
    check(f.labeled_markers.size_m(c) == v([at '.size']), 'frame %d: labeled marker size', n);
    seen(c) = true;
  end
  check(all(isnan(f.labeled_markers.size_m(~seen))), 'frame %d: a marker not in the frame has a size', n);
end

function seen = check_poses(p, v, base, count, skeleton, n)
  seen = false(1, numel(p.id));
  for b = 0:count - 1
    at = sprintf('%s[%d]', base, b);
    column = p.id == v([at '.ID']);
    if ~isempty(skeleton)
      column = column & p.skeleton_id == skeleton;
    end
    c = find(column);
    check(numel(c) == 1, 'frame %d: %s (ID %d) has %d columns', n, at, v([at '.ID']), numel(c));
    check(isequal(p.position_m(c, :), [v([at '.x']), v([at '.y']), v([at '.z'])]), 'frame %d: %s position_m', n, at);
    q = [v([at '.qx']), v([at '.qy']), v([at '.qz']), v([at '.qw'])];
    check(isequal(p.orientation_xyzw(c, :), q), 'frame %d: %s orientation_xyzw', n, at);
    check(p.mean_error_m(c) == v([at '.MeanError']), 'frame %d: %s mean_error_m', n, at);
    check(p.tracked(c) == any(q ~= 0), 'frame %d: %s tracked', n, at);
    seen(c) = true;
  end
end
