function test_frames()
% A polled frame and streamed frames: every field equal to the simulator's
% scene for the frame's number; columns that line up across reads.
  sim = start_sim(240, 'rigid_bodies', 5, 'skeletons', 2, 'skeleton_bodies', 4, 'labeled_markers', 12);
  cleanup = onCleanup(@() stop_sim(sim));
  c = kinlume.Client('unicast', true, 'commandPort', sim.port);

  f = c.poll();
  check(~isempty(f), 'no polled frame');
  check(isequal(size(f.rigid_bodies.position_m), [5 3]) && isequal(size(f.rigid_bodies.orientation_xyzw), [5 4]), ...
        'a polled frame is B x 3 and B x 4');
  check(isequal(f.rigid_bodies.name, {'RigidBody1', 'RigidBody2', 'RigidBody3', 'RigidBody4', 'RigidBody5'}), ...
        'rigid body names');
  check_frame(f, sim);

  c.start(1000);
  check(wait_until(@() c.status().received >= 60, 10), 'fewer than 60 frames in 10 s');
  F = c.read();
  N = numel(F.frame_number);
  check(N >= 60 && F.dropped == 0 && F.truncated == 0, '%d frames, %d dropped, %d truncated', N, F.dropped, F.truncated);
  check(isequal(size(F.rigid_bodies.position_m), [N 5 3]) && isequal(size(F.skeletons.orientation_xyzw), [N 8 4]) ...
        && isequal(size(F.labeled_markers.position_m), [N numel(F.labeled_markers.id) 3]), 'read() shapes');
  check(isa(F.arrival_utc_ns, 'int64') && all(diff(F.arrival_monotonic_ns) >= 0), 'arrival times');
  check(all(diff(F.frame_number) > 0), 'frames out of order');
  check(isequal(F.skeletons.skeleton_id, [1 1 1 1 2 2 2 2]), 'segment skeleton_id');
  check(all(~cellfun(@isempty, F.skeletons.name)) && all(isfinite(F.skeletons.parent_id)), 'segment names and parents');
  for i = 1:N
    check_frame(frame_at(F, i), sim);
  end

  check(wait_until(@() c.status().received >= N + 20, 10), 'the stream stopped');
  G = c.read();
  check(isequal(G.rigid_bodies.id, F.rigid_bodies.id) && isequal(G.labeled_markers.id, F.labeled_markers.id), ...
        'the columns of two reads differ');
  check(G.frame_number(1) > F.frame_number(end), 'the second read repeats frames');
  check_frame(frame_at(G, numel(G.frame_number)), sim);
  c.stop();
  delete(c);
end
