function test_lifecycle()
% 200 clients made, started, read and deleted leave no thread and no
% descriptor behind.
  sim = start_sim(500);
  cleanup = onCleanup(@() stop_sim(sim));
  warm = kinlume.Client('unicast', true, 'commandPort', sim.port);  % the first client's one-time costs
  warm.command('FrameRate');
  delete(warm);
  threads = kinlume_testsim_mex('threads');
  descriptors = kinlume_testsim_mex('descriptors');
  live = kinlume.kinlume_mex('live');
  for k = 1:200
    c = kinlume.Client('unicast', true, 'commandPort', sim.port);
    c.start(50, 'rigid_bodies', 3, 'skeleton_segments', 5, 'labeled_markers', 16);  % no poll: a fast cycle
    if mod(k, 20) == 0
      check(wait_until(@() c.status().received > 0, 10), 'cycle %d: no frame', k);
      c.command('FrameRate');  % the request thread too
    end
    F = c.read();
    check(F.dropped == 0, 'cycle %d: dropped', k);
    delete(c);
  end
  check(kinlume.kinlume_mex('live') == live, 'clients left alive');
  % A name lookup may outlive its client briefly: wait for the counts to come back.
  check(wait_until(@() kinlume_testsim_mex('threads') <= threads, 10), ...
        '%d threads after 200 cycles, %d before', kinlume_testsim_mex('threads'), threads);
  check(wait_until(@() kinlume_testsim_mex('descriptors') <= descriptors, 10), ...
        '%d descriptors after 200 cycles, %d before', kinlume_testsim_mex('descriptors'), descriptors);
end
