function test_ring()
% A full ring keeps the newest frames and counts the rest in F.dropped; a
% slot too small for the scene cuts frames short and counts them.
  sim = start_sim(1000, 'rigid_bodies', 3);
  cleanup = onCleanup(@() stop_sim(sim));
  c = kinlume.Client('unicast', true, 'commandPort', sim.port);
  c.start(8);
  check(wait_until(@() c.status().received >= 100, 10), 'fewer than 100 frames in 10 s');
  c.stop();
  F = c.read();
  check(numel(F.frame_number) == 8, 'a ring of 8 gave %d frames', numel(F.frame_number));
  check(all(diff(F.frame_number) > 0), 'frames out of order');
  % Every frame received since start() was read or dropped (a frame that was
  % being buffered as stop() came lands in the next read).
  read = 8;
  dropped = F.dropped;
  for k = 1:10
    s = c.status();
    if read + dropped == s.received
      break;
    end
    G = c.read();
    read = read + numel(G.frame_number);
    dropped = dropped + G.dropped;
  end
  check(read + dropped == s.received && s.dropped == dropped, '%d read + %d dropped of %d received', read, dropped, s.received);
  check(dropped >= 92, 'only %d dropped', dropped);
  check_frame(frame_at(F, 8), sim);

  c.start(100, 'rigid_bodies', 2, 'labeled_markers', 4);
  s = c.status();
  check(s.rigid_bodies == 2 && s.labeled_markers == 4 && s.frames == 100, 'the capacities asked for');
  check(wait_until(@() c.status().received >= 10, 10), 'no frames');
  F = c.read();
  N = numel(F.frame_number);
  check(F.truncated == N && N >= 10, '%d of %d frames truncated', F.truncated, N);
  check(isequal(F.rigid_bodies.id, [1 2]) && numel(F.labeled_markers.id) == 4, 'what a cut frame keeps');
  delete(c);
end
