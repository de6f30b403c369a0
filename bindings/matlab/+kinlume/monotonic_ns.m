function t = monotonic_ns()
%MONOTONIC_NS The host's monotonic clock in nanoseconds, as an int64: the
%   clock of read()'s F.arrival_monotonic_ns and of c.pose_at(t).
%   p = c.pose_at(kinlume.monotonic_ns() - 8e6) is the pose 8 ms ago.
  t = kinlume.kinlume_mex('monotonic_ns');
end
