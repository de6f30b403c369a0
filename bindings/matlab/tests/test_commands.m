function test_commands()
% Text requests: replies as the server gives them, a refused request, and a
% server that never answers, each with its identifier and hint.
  sim = start_sim(120);
  cleanup = onCleanup(@() stop_sim(sim));
  c = kinlume.Client('unicast', true, 'commandPort', sim.port);
  for request = {'FrameRate', 'CurrentMode', 'UnitsToMillimeters'}
    [want, known] = kinlume_testsim_mex('answer', sim.handle, request{1});
    if ~known
      continue;
    end
    got = c.command(request{1});
    check(ischar(got) && strcmp(got, want), '%s: reply "%s", the server says "%s"', request{1}, got, want);
  end
  check(strcmp(c.command('FrameRate'), '120'), 'FrameRate is "%s"', c.command('FrameRate'));
  expect_error(@() c.command('NoSuchRequest'), 'kinlume:request', 'does not recognise the request "NoSuchRequest"');
  c.send('SetPlaybackTakeName,ignored');  % one-way: nothing comes back, nothing fails
  delete(c);

  port = kinlume_testsim_mex('silent_open');
  closer = onCleanup(@() kinlume_testsim_mex('silent_close'));
  expect_error(@() kinlume.Client('unicast', true, 'commandPort', port, 'timeout', 0.2), 'kinlume:timeout', ...
               sprintf('^(kinlume_mex: )?no server answered at 127\\.0\\.0\\.1:%d within 0\\.2 s$', port));
  quiet = kinlume.Client('unicast', true, 'commandPort', port, 'timeout', 0);
  expect_error(@() quiet.command('FrameRate', 'tries', 3, 'timeout', 0.01), 'kinlume:timeout', ...
               sprintf('no reply to "FrameRate" from 127\\.0\\.0\\.1:%d within 3 tries of 10 ms', port));
  expect_error(@() quiet.models(), 'kinlume:timeout', 'no model definitions from 127\.0\.0\.1');
  check(isempty(quiet.poll()), 'a silent server gave a polled frame');
  delete(quiet);
end
