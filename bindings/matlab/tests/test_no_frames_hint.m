function test_no_frames_hint()
% A multicast client of a unicast stream: read() comes back empty with the
% hint of the other tools, once per start(); without a stream, no such hint.
  sim = start_sim(120);
  cleanup = onCleanup(@() stop_sim(sim));
  c = kinlume.Client('unicast', false, 'commandPort', sim.port);
  c.start(100);
  pause(1.1);  % the note waits for a second without frames
  lastwarn('');
  F = c.read();
  [message, id] = lastwarn();
  check(isempty(F.frame_number), 'a multicast client got frames of a unicast stream');
  check(strcmp(id, 'kinlume:noframes'), 'warning "%s"', id);
  check(~isempty(regexp(message, sprintf('^no frames from 127\\.0\\.0\\.1:%d since start\\(\\); the server streams by unicast .*use ''unicast'', true$', sim.port), 'once')), ...
        'hint "%s"', message);
  lastwarn('');
  c.read();
  check(isempty(lastwarn()), 'the note came twice');
  delete(c);

  port = kinlume_testsim_mex('silent_open');
  closer = onCleanup(@() kinlume_testsim_mex('silent_close'));
  c = kinlume.Client('unicast', true, 'commandPort', port, 'timeout', 0);
  c.start(10, 'rigid_bodies', 1, 'skeleton_segments', 0, 'labeled_markers', 0);
  pause(1.1);
  lastwarn('');
  c.read();
  [message, id] = lastwarn();
  check(strcmp(id, 'kinlume:noframes') && isempty(strfind(message, 'use ''unicast''')), 'hint "%s"', message);
  delete(c);
end
