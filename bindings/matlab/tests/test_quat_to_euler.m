function test_quat_to_euler()
% All 24 orders: the vectorised conversion equals the library's helper
% called on each quaternion, and the angles rebuild the quaternion's rotation.
  orders = {'XYZs', 'XYXs', 'XZYs', 'XZXs', 'YZXs', 'YZYs', 'YXZs', 'YXYs', 'ZXYs', 'ZXZs', 'ZYXs', 'ZYZs', ...
            'ZYXr', 'XYXr', 'YZXr', 'XZXr', 'XZYr', 'YZYr', 'ZXYr', 'YXYr', 'YXZr', 'ZXZr', 'XYZr', 'ZYZr'};
  rand('seed', 29);
  q = 2 * rand(20, 3, 4) - 1;
  q = q ./ sqrt(sum(q .^ 2, 3));
  q(4, 2, :) = [0 0 0 1];            % identity
  q(5, 1, :) = [0 sqrt(0.5) 0 sqrt(0.5)];  % a quarter turn about Y: gimbal lock for some orders
  qs = single(q);
  for o = 1:24
    e = kinlume.quat_to_euler(q, orders{o});
    check(isequal(size(e), [20 3 3]), '%s: size', orders{o});
    check(isequal(e, kinlume.quat_to_euler(q, o - 1)), '%s: by number', orders{o});
    check(isequal(e, kinlume.quat_to_euler(qs, orders{o})), '%s: single input', orders{o});
    for i = 1:20
      for b = 1:3
        one = squeeze(q(i, b, :))';
        got = squeeze(e(i, b, :))';
        check(isequal(got, kinlume_testsim_mex('euler', double(single(one)), o - 1)), ...
              '%s: (%d, %d) differs from the library helper', orders{o}, i, b);
        check(max(max(abs(rebuild(orders{o}, got) - rotation(double(single(one)))))) < 1e-5, ...
              '%s: angles of (%d, %d) do not rebuild the rotation', orders{o}, i, b);
      end
    end
  end
  % Shapes: one quaternion as a row or a column, N x 4; NaN in, NaN out.
  one = [0.1 0.2 0.3 0.9];
  row = kinlume.quat_to_euler(one, 'ZYXr');
  check(isequal(size(row), [1 3]) && isequal(row, kinlume.quat_to_euler(one', 'ZYXr')), 'a single quaternion');
  rows = kinlume.quat_to_euler([one; NaN 0 0 1; one], 'ZYXr');
  check(isequal(size(rows), [3 3]) && isequal(rows([1 3], :), [row; row]) && all(isnan(rows(2, :))), 'N x 4 and NaN');
  check(isequal(size(kinlume.quat_to_euler(zeros(0, 4), 'XYZs')), [0 3]), 'no quaternions');
  expect_error(@() kinlume.quat_to_euler(one, 'XYZq'), 'kinlume:argument', 'unknown Euler order');
  expect_error(@() kinlume.quat_to_euler(one, 24), 'kinlume:argument');
  expect_error(@() kinlume.quat_to_euler(ones(2, 3), 'XYZs'), 'kinlume:argument', 'last dimension');
  expect_error(@() kinlume.quat_to_euler({1, 2, 3, 4}, 'XYZs'), 'kinlume:argument');
  expect_error(@() kinlume.quat_to_euler(int32([0 0 0 1]), 'XYZs'), 'kinlume:argument');
end

function m = rotation(q)
  x = q(1); y = q(2); z = q(3); w = q(4);
  m = [1 - 2 * (y^2 + z^2), 2 * (x*y - w*z), 2 * (x*z + w*y);
       2 * (x*y + w*z), 1 - 2 * (x^2 + z^2), 2 * (y*z - w*x);
       2 * (x*z - w*y), 2 * (y*z + w*x), 1 - 2 * (x^2 + y^2)] / (x^2 + y^2 + z^2 + w^2);
end

function r = rebuild(order, angles)
% Static axes apply each rotation after the ones before (left product);
% rotating axes turn with the body (right product).
  r = eye(3);
  for k = 1:3
    step = axis_rotation(order(k), angles(k));
    if order(4) == 'r'
      r = r * step;
    else
      r = step * r;
    end
  end
end

function m = axis_rotation(axis, a)
  c = cos(a); s = sin(a);
  switch axis
    case 'X', m = [1 0 0; 0 c -s; 0 s c];
    case 'Y', m = [c 0 s; 0 1 0; -s 0 c];
    case 'Z', m = [c -s 0; s c 0; 0 0 1];
  end
end
