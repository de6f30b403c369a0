function test_pose_at()
% c.pose_at(t) against the frames the client itself received: between two
% frames the straight line and the slerp computed here, past the newest
% frame a prediction up to the bound and the newest pose beyond;
% kinlume.monotonic_ns() is the clock of the arrivals; a client without a
% retimer, bad times and a deleted client give errors.
  before = kinlume.monotonic_ns();
  check(isa(before, 'int64') && isscalar(before), 'kinlume.monotonic_ns() is a %s', class(before));
  sim = start_sim(200, 'rigid_bodies', 3, 'skeletons', 1, 'skeleton_bodies', 4);
  stopper = onCleanup(@() stop_sim(sim));
  linear = kinlume.Client('unicast', true, 'commandPort', sim.port, ...
                          'retimer', struct('interpolation', 'linear', 'prediction_periods', 3));
  cubic = kinlume.Client('unicast', true, 'commandPort', sim.port);  % the defaults
  clients = {linear, cubic};
  for k = 1:2
    clients{k}.start(1000);
  end
  check(wait_until(@() linear.retimer_clock().frames >= 40 && cubic.retimer_clock().frames >= 40, 10), ...
        'fewer than 40 frames fed in 10 s');
  clear stopper;  % the simulator stops: the clients' history stands still
  % What each retimer holds, once the last datagrams are in: the frames
  % read, and a clock that no frame changes any more.
  F = cell(1, 2);
  K = cell(1, 2);
  for k = 1:2
    F{k} = clients{k}.read();
    check(wait_until(@() settled(clients{k}), 5), 'the frames kept arriving after the simulator stopped');
    F{k} = append(F{k}, clients{k}.read());
    K{k} = clients{k}.retimer_clock();
    check(F{k}.frame_number(end) == K{k}.newest_frame, 'the retimer''s newest frame %d, read() ends at %d', ...
          K{k}.newest_frame, F{k}.frame_number(end));
  end
  after = kinlume.monotonic_ns();
  for k = 1:2
    a = F{k}.arrival_monotonic_ns;
    check(all(a >= before & a <= after), 'arrivals are not on the clock of kinlume.monotonic_ns()');
    check(abs(double(K{k}.newest_frame_ns - a(end))) < 50e6, 'the newest frame''s time %d, its arrival %d', ...
          K{k}.newest_frame_ns, a(end));
    check(abs(K{k}.period_ns - 5e6) < 0.05 * 5e6, 'period %g ns at 200 Hz', K{k}.period_ns);
    check(K{k}.bodies == 7 && K{k}.restarts == 0 && K{k}.bodies_ignored == 0, 'bodies %d, restarts %d', ...
          K{k}.bodies, K{k}.restarts);
  end

  % Linear: a quarter of the way from frame f to f + 1 (both received).
  f = consecutive(F{1}, K{1}.newest_frame);
  p = linear.pose_at(time_of(K{1}, f + 0.25));
  check(isequal(size(p.id), [7 1]) && isequal(size(p.position_m), [7 3]) && isequal(size(p.orientation_xyzw), [7 4]) ...
        && isequal(size(p.state), [7 1]), 'pose_at shapes');
  check(isequal(p.skeleton_id', [-1 -1 -1 1 1 1 1]), 'skeleton_id %s', mat2str(p.skeleton_id'));
  check(all(p.state == 1), 'between two frames, states %s', mat2str(p.state'));
  [pa, qa] = received(F{1}, f, p);
  [pb, qb] = received(F{1}, f + 1, p);
  off = max(abs(p.position_m - (pa + 0.25 * (pb - pa)))(:));
  check(off < 3e-7, 'linear positions a quarter of the way: %g m off', off);
  for i = 1:7
    want = slerp(qa(i, :), qb(i, :), 0.25);
    check(abs(abs(dot(p.orientation_xyzw(i, :), want)) - 1) < 1e-6, 'body %d: not the slerp a quarter of the way', i);
  end

  % Past the newest frame n: predicted up to the bound (3 periods here, 1.5
  % by default), the newest pose as it was beyond it.
  bound = {3, 1.5};
  for k = 1:2
    n = K{k}.newest_frame;
    [pn, qn] = received(F{k}, n, clients{k}.pose_at(time_of(K{k}, n)));
    [pm, ~] = received(F{k}, n - 1, clients{k}.pose_at(time_of(K{k}, n)));
    ahead = clients{k}.pose_at(time_of(K{k}, n + bound{k} - 0.1));
    check(all(ahead.state == 2), 'client %d: %g periods ahead, states %s', k, bound{k} - 0.1, mat2str(ahead.state'));
    % The scene moves smoothly: the prediction lies near the chord's extension.
    chord = pn + (bound{k} - 0.1) * (pn - pm);
    check(max(abs(ahead.position_m - chord)(:)) < 2e-4, 'client %d: the prediction is off the motion by %g m', k, ...
          max(abs(ahead.position_m - chord)(:)));
    check(any(any(abs(ahead.position_m(1:3, :) - pn(1:3, :)) > 1e-4)), 'client %d: the prediction did not move', k);
    held = clients{k}.pose_at(time_of(K{k}, n + bound{k} + 0.1));
    check(all(held.state == 3), 'client %d: beyond the bound, states %s', k, mat2str(held.state'));
    check(isequal(held.position_m, pn) && isequal(held.orientation_xyzw, qn), 'client %d: the held pose is not frame %d''s', ...
          k, n);
    check(all(clients{k}.pose_at(K{k}.newest_frame_ns - int64(1e9)).state == 3), ...
          'client %d: before the oldest frame kept, not held', k);
  end
  % Cubic: between two frames, near the chord at this scale.
  f = consecutive(F{2}, K{2}.newest_frame);
  p = cubic.pose_at(time_of(K{2}, f + 0.5));
  [pa, ~] = received(F{2}, f, p);
  [pb, ~] = received(F{2}, f + 1, p);
  check(all(p.state == 1) && max(abs(p.position_m - (pa + pb) / 2)(:)) < 1e-4, 'cubic: not between the frames');
  check(isequal(cubic.pose_at(uint64(time_of(K{2}, f + 0.5))), p), 'a uint64 time gives another pose');
  check(isequal(cubic.pose_at(double(time_of(K{2}, f + 0.5))), p), 'a double time gives another pose');
  % The guide's line: int64 arithmetic with a double stays int64.
  now = kinlume.monotonic_ns();
  t = now - 8e6;
  check(isa(t, 'int64') && t == now - int64(8000000), 'kinlume.monotonic_ns() - 8e6 is %s %d', class(t), t);
  late = cubic.pose_at(t);
  if double(t - K{2}.newest_frame_ns) > 1.6 * K{2}.period_ns
    check(all(late.state == 3), 'after the stream ended, states %s', mat2str(late.state'));
  end

  bad = {
    @() cubic.pose_at(1.5), 'whole number'
    @() cubic.pose_at(NaN), 'whole number'
    @() cubic.pose_at(2^63), 'within int64'
    @() cubic.pose_at(uint64(2)^63), 'beyond int64'
    @() cubic.pose_at('now'), 'real scalar'
    @() cubic.pose_at(true), 'real scalar'
    @() cubic.pose_at(int64([1 2])), 'real scalar'
    @() cubic.pose_at(), 'usage'
    @() kinlume.kinlume_mex('pose_at', cubic.Handle), 'usage'
  };
  for i = 1:size(bad, 1)
    expect_error(bad{i, 1}, 'kinlume:argument', bad{i, 2});
  end

  % The retimer's options, named as in the other interfaces, are checked;
  % before any frame there are no poses; without a retimer, no pose_at.
  port = kinlume_testsim_mex('silent_open');
  closer = onCleanup(@() kinlume_testsim_mex('silent_close'));
  quiet = {'unicast', true, 'commandPort', port, 'timeout', 0};
  bad = {
    struct('interpolation', 'quintic'), 'interpolation must be ''cubic'' or ''linear'', not ''quintic'''
    struct('prediction_periods', -1), 'prediction_periods must be from 0 to 100'
    struct('history_frames', 3), 'history_frames must be a whole number from 4 to 1024'
    struct('max_bodies', 1.5), 'max_bodies must be a whole number'
    struct('fit_seconds', NaN), 'fit_seconds must be from 0.1 to 60'
    struct('gap_periods', '3'), 'gap_periods must be a real scalar'
    struct('bogus', 1), 'unknown retimer option ''bogus'' \(options: interpolation, max_bodies'
    struct('interpolation', {'cubic', 'linear'}), '1 x 1 struct'
    'yes', 'retimer must be a real scalar'
  };
  for i = 1:size(bad, 1)
    expect_error(@() kinlume.Client(quiet{:}, 'retimer', bad{i, 1}), 'kinlume:argument', bad{i, 2});
  end
  empty = kinlume.Client(quiet{:}, 'retimer', struct('max_bodies', 4, 'history_frames', 4, 'fit_seconds', 0.1));
  p = empty.pose_at(kinlume.monotonic_ns());
  check(isequal(size(p.id), [0 1]) && isequal(size(p.skeleton_id), [0 1]) && isequal(size(p.position_m), [0 3]) ...
        && isequal(size(p.orientation_xyzw), [0 4]) && isequal(size(p.state), [0 1]), 'poses before any frame');
  k = empty.retimer_clock();
  check(k.period_ns == 0 && k.frames == 0 && k.bodies == 0 && isa(k.newest_frame_ns, 'int64'), 'a clock before any frame');
  delete(empty);
  none = kinlume.Client(quiet{:}, 'retimer', false);
  expect_error(@() none.pose_at(kinlume.monotonic_ns()), 'kinlume:state', '''retimer'', false');
  expect_error(@() none.retimer_clock(), 'kinlume:state', '''retimer'', false');
  delete(none);

  % The retimer goes with its client: a deleted client, or its handle kept
  % aside, gives an error.
  h = cubic.Handle;
  delete(cubic);
  expect_error(@() cubic.pose_at(kinlume.monotonic_ns()), 'kinlume:handle');
  expect_error(@() cubic.retimer_clock(), 'kinlume:handle');
  expect_error(@() kinlume.kinlume_mex('pose_at', h, kinlume.monotonic_ns()), 'kinlume:handle', 'not a live kinlume client');
  expect_error(@() kinlume.kinlume_mex('retimer_clock', h), 'kinlume:handle', 'not a live kinlume client');
  delete(linear);
end

function ok = settled(c)
% No frame arrives between two looks at the retimer's clock and the ring's
% counts.
  k = c.retimer_clock();
  s = c.status();
  ok = isequal(k, c.retimer_clock()) && isequal(s, c.status());
end

function F = append(F, G)
  F.frame_number = [F.frame_number; G.frame_number];
  F.arrival_monotonic_ns = [F.arrival_monotonic_ns; G.arrival_monotonic_ns];
  for part = {'rigid_bodies', 'skeletons'}
    check(isequal(F.(part{1}).id, G.(part{1}).id), 'the columns of two reads differ');
    for field = {'position_m', 'orientation_xyzw'}
      F.(part{1}).(field{1}) = [F.(part{1}).(field{1}); G.(part{1}).(field{1})];
    end
  end
end

function t = time_of(k, frame)
% The monotonic time of a frame number, with a fraction, on the time base.
  t = k.newest_frame_ns + int64(round((frame - k.newest_frame) * k.period_ns));
end

function f = consecutive(F, newest)
% A frame f a few before the newest, with f and f + 1 both received.
  for f = newest - 4:-1:newest - 10
    if any(F.frame_number == f) && any(F.frame_number == f + 1)
      return;
    end
  end
  error('test:check', 'no two consecutive frames among the last ten received');
end

function [position, orientation] = received(F, frame, p)
% Frame `frame` as read() gave it, in the rows of pose_at's answer p.
  i = find(F.frame_number == frame);
  check(numel(i) == 1, 'frame %d was not received', frame);
  position = zeros(numel(p.id), 3);
  orientation = zeros(numel(p.id), 4);
  for r = 1:numel(p.id)
    if p.skeleton_id(r) < 0
      part = F.rigid_bodies;
      column = find(part.id == p.id(r));
    else
      part = F.skeletons;
      column = find(part.id == p.id(r) & part.skeleton_id == p.skeleton_id(r));
    end
    check(numel(column) == 1, 'body %d of skeleton %d: %d columns in read()', p.id(r), p.skeleton_id(r), numel(column));
    position(r, :) = reshape(part.position_m(i, column, :), 1, 3);
    orientation(r, :) = reshape(part.orientation_xyzw(i, column, :), 1, 4);
  end
end

function q = slerp(a, b, u)
% Textbook slerp on the shorter arc.
  if dot(a, b) < 0
    b = -b;
  end
  angle = acos(min(1, max(-1, dot(a, b))));
  if sin(angle) < 1e-9
    % The same orientation in both frames (a slow body's float32 quaternion
    % may not change from one frame to the next): the formula would be 0/0.
    q = a;
    return;
  end
  q = (sin((1 - u) * angle) * a + sin(u * angle) * b) / sin(angle);
end
