function e = quat_to_euler(q, order)
%QUAT_TO_EULER Euler angles, in radians, of quaternions [qx qy qz qw].
%   E = kinlume.quat_to_euler(Q, ORDER) converts every quaternion of Q, which
%   holds x, y, z, w along its last dimension (N x 4, or N x B x 4 as read()
%   gives orientation_xyzw), into three angles along the same dimension
%   (N x 3, N x B x 3); a single quaternion gives a 1 x 3 row. ORDER names
%   the axes in the order applied and whether they are static ('s') or
%   rotating ('r'): 'XYZs', 'XYXs', 'XZYs', 'XZXs', 'YZXs', 'YZYs', 'YXZs',
%   'YXYs', 'ZXYs', 'ZXZs', 'ZYXs', 'ZYZs', and the same axes with 'r'.
%   The angle in column k is the rotation about ORDER's k-th axis. A
%   quaternion with a NaN (a body missing from a frame) gives NaN angles.
%   The conversion is the library's own, in single precision.
  if nargin ~= 2
    error('kinlume:argument', 'usage: e = kinlume.quat_to_euler(q, order)');
  end
  e = kinlume.kinlume_mex('quat_to_euler', q, order);
end
