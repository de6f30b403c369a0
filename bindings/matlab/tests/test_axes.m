function test_axes()
% 'axes' and 'serverUp': polled frames, the models' offsets and the poses
% of pose_at come in the chosen axes, by the axis change built here from
% where each convention's axes point in the room; exactly (components only
% move and change sign).
  sim = start_sim(120, 'rigid_bodies', 3, 'skeletons', 1, 'skeleton_bodies', 3);
  cleanup = onCleanup(@() stop_sim(sim));
  % Rows: where +X, +Y and +Z of each convention point, as (forward, left, up).
  room = struct('y_up_right_handed', [0 1 0; 0 0 1; 1 0 0], 'z_up_right_handed', eye(3), ...
                'y_up_left_handed', [0 -1 0; 0 0 1; 1 0 0], 'z_up_left_handed', [1 0 0; 0 -1 0; 0 0 1]);
  server = struct('y', 'y_up_right_handed', 'z', 'z_up_right_handed');
  cases = {
    'y', 'z_up_right_handed'
    'y', 'Y_Up_Left_Handed'   % any case
    'y', 'z_up_left_handed'
    'y', 'y_up_right_handed'  % nothing to convert
    'z', 'y_up_right_handed'
    'Z', 'y_up_left_handed'
  };
  models = sim_fields(kinlume_testsim_mex('model_fields', sim.handle));
  for k = 1:size(cases, 1)
    M = room.(lower(cases{k, 2})) * room.(server.(lower(cases{k, 1})))';
    what = sprintf('%s-up server to %s', cases{k, 1}, cases{k, 2});
    c = kinlume.Client('unicast', true, 'commandPort', sim.port, 'serverUp', cases{k, 1}, 'axes', cases{k, 2});

    f = c.poll();
    check(~isempty(f), '%s: no polled frame', what);
    v = sim_fields(kinlume_testsim_mex('frame_fields', sim.handle, f.frame_number));
    for b = 0:v('nRigidBodies') - 1
      at = sprintf('RigidBodies[%d]', b);
      column = f.rigid_bodies.id == v([at '.ID']);
      [p, q] = converted(M, v, at);
      check(isequal(f.rigid_bodies.position_m(column, :), p) && isequal(f.rigid_bodies.orientation_xyzw(column, :), q), ...
            '%s: %s is %s %s, expected %s %s', what, at, mat2str(f.rigid_bodies.position_m(column, :)), ...
            mat2str(f.rigid_bodies.orientation_xyzw(column, :)), mat2str(p), mat2str(q));
    end
    for n = 0:v('nMarkers') - 1
      at = sprintf('LabeledMarkers[%d]', n);
      p = converted(M, v, at);
      check(isequal(f.labeled_markers.position_m(f.labeled_markers.id == v([at '.ID']), :), p), '%s: %s', what, at);
    end

    m = c.models();
    skeleton = m(strcmp({m.type}, 'skeleton'));
    for s = 1:numel(skeleton.segments)
      at = sprintf('Descriptions[%d].RigidBodies[%d]', find(strcmp({m.type}, 'skeleton')) - 1, s - 1);
      want = (M * [models([at '.offsetx']); models([at '.offsety']); models([at '.offsetz'])])';
      check(isequal(skeleton.segments(s).offset_m, want), '%s: segment %d offset_m %s, expected %s', what, s, ...
            mat2str(skeleton.segments(s).offset_m), mat2str(want));
    end

    % The retimer is fed converted frames: the newest, held, is the scene's
    % newest frame in these axes.
    check(wait_until(@() c.retimer_clock().period_ns > 0, 10), '%s: no time base', what);
    for tries = 1:1000
      [ok, held, newest] = held_newest(c);
      if ok
        break;
      end
    end
    check(ok, '%s: the frames kept changing under pose_at', what);
    v = sim_fields(kinlume_testsim_mex('frame_fields', sim.handle, newest));
    check(all(held.state == 3), '%s: states %s', what, mat2str(held.state'));
    for b = 0:v('nRigidBodies') - 1
      at = sprintf('RigidBodies[%d]', b);
      [p, q] = converted(M, v, at);
      row = held.id == v([at '.ID']) & held.skeleton_id == -1;
      check(isequal(held.position_m(row, :), p) && isequal(held.orientation_xyzw(row, :), q), ...
            '%s: the pose of %s in frame %d', what, at, newest);
    end
    delete(c);
  end

  bad = {
    {'axes', 'y_up'}, 'unknown axes ''y_up'' \(one of y_up_right_handed, z_up_right_handed, y_up_left_handed, z_up_left_handed\)'
    {'axes', 3}, 'axes must be a character row vector'
    {'serverUp', 'x', 'axes', 'z_up_right_handed'}, 'serverUp must be ''y'' or ''z'''
    {'serverUp', 1}, 'serverUp must be a character row vector'
  };
  for k = 1:size(bad, 1)
    expect_error(@() kinlume.Client('unicast', true, 'commandPort', sim.port, bad{k, 1}{:}), 'kinlume:argument', bad{k, 2});
  end
end

function [ok, held, newest] = held_newest(c)
% The poses far past the newest frame, and that frame's number, when no
% frame came between two looks at the clock.
  before = c.retimer_clock();
  held = c.pose_at(before.newest_frame_ns + int64(10 * before.period_ns));
  newest = before.newest_frame;
  ok = c.retimer_clock().frames == before.frames;
end

function [p, q] = converted(M, v, at)
% The position (and orientation) of a body or marker of the scene's fields,
% in the axes M changes to: p becomes M p; a quaternion's vector part
% det(M) M (qx, qy, qz), its w stays.
  p = (M * [v([at '.x']); v([at '.y']); v([at '.z'])])';
  if nargout > 1
    q = [(det(M) * M * [v([at '.qx']); v([at '.qy']); v([at '.qz'])])', v([at '.qw'])];
  end
end
