function test_arguments_and_handles()
% Bad arguments give kinlume:argument; a deleted, made-up or wrong-typed
% handle gives kinlume:handle; calls in the wrong state kinlume:state.
  sim = start_sim(120);
  cleanup = onCleanup(@() stop_sim(sim));
  p = sim.port;
  bad = {
    @() kinlume.Client('unicast', 'yes', 'commandPort', p), 'unicast'
    @() kinlume.Client('unicast', true, 'commandPort', 70000), 'commandPort must be a whole number from 1 to 65535'
    @() kinlume.Client('unicast', true, 'commandPort', 1.5), 'commandPort'
    @() kinlume.Client('unicast', true, 'dataPort', 0, 'commandPort', p), 'dataPort'
    @() kinlume.Client('unicast', true, 'commandPort'), 'name, value pairs'
    @() kinlume.Client('unicast', true, 'bogus', 1), 'unknown option ''bogus'''
    @() kinlume.Client('server', '', 'unicast', true, 'commandPort', p), 'server must not be empty'
    @() kinlume.Client('server', 42, 'unicast', true, 'commandPort', p), 'server must be a character row vector'
    @() kinlume.Client('server', repmat('a', 1, 300), 'unicast', true, 'commandPort', p), 'longer than 255 bytes'
    @() kinlume.Client('server', ['127.0.0.1' char(0)], 'unicast', true, 'commandPort', p), 'NUL'
    @() kinlume.Client('unicast', true, 'commandPort', p, 'timeout', -1), 'timeout'
    @() kinlume.Client('unicast', true, 'commandPort', p, 'timeout', NaN), 'timeout'
  };
  for k = 1:size(bad, 1)
    expect_error(bad{k, 1}, 'kinlume:argument', bad{k, 2});
  end
  c = kinlume.Client('unicast', true, 'commandPort', p);
  bad = {
    @() c.command(42), 'command must be a character row vector'
    @() c.command('FrameRate', 'tries', 0), 'tries'
    @() c.command('FrameRate', 'timeout', 0), 'timeout'
    @() c.command('FrameRate', 'timeout', Inf), 'timeout'
    @() c.command(['a'; 'b']), 'row vector'
    @() c.start(0), 'frames'
    @() c.start(-5), 'frames'
    @() c.start(1e8), 'frames'
    @() c.start(1e7, 'labeled_markers', 1000), 'MiB'
    @() c.start(10, 'rigid_bodies', 5000), 'rigid_bodies'
    @() c.start(10, 'rigid_bodies', [1 2]), 'rigid_bodies must be a real scalar'
    @() c.start(10, 'frames', 3), 'unknown option'
    @() kinlume.kinlume_mex(), 'usage'
    @() kinlume.kinlume_mex('no_such_command'), 'unknown command'
    @() kinlume.kinlume_mex('read', c.Handle, 1), 'usage'
  };
  for k = 1:size(bad, 1)
    expect_error(bad{k, 1}, 'kinlume:argument', bad{k, 2});
  end
  expect_error(@() c.read(), 'kinlume:state', 'not started');
  c.start(10);
  expect_error(@() c.start(10), 'kinlume:state', 'already started');

  h = c.Handle;
  foreign = {uint64(12345), h + 1, double(h), int64(h), [h h], 'h', []};
  for k = 1:numel(foreign)
    expect_error(@() kinlume.kinlume_mex('read', foreign{k}), 'kinlume:handle');
    expect_error(@() kinlume.kinlume_mex('command', foreign{k}, 'FrameRate', 1, 10), 'kinlume:handle');
  end
  live = kinlume.kinlume_mex('live');
  delete(c);
  check(kinlume.kinlume_mex('live') == live - 1, 'delete left the client alive');
  for call = {@() c.read(), @() c.models(), @() c.command('FrameRate'), @() c.poll(), @() c.start(), @() c.Server}
    expect_error(call{1}, 'kinlume:handle');
  end
  % The handle of a deleted client, kept aside, names nothing either.
  expect_error(@() kinlume.kinlume_mex('read', h), 'kinlume:handle', 'not a live kinlume client');
  kinlume.kinlume_mex('destroy', h);  % deleting twice is no error
  delete(c);

  expect_error(@() kinlume.Client('local', '192.0.2.1', 'unicast', true, 'commandPort', p), 'kinlume:connection', ...
               'cannot connect to 127\.0\.0\.1:\d+ from 192\.0\.2\.1');
end
