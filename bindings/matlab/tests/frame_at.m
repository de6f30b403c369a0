function f = frame_at(F, i)
%FRAME_AT Frame i of read()'s arrays in the layout of a polled frame.
  f = struct('frame_number', F.frame_number(i), 'arrival_utc_ns', F.arrival_utc_ns(i), ...
             'arrival_monotonic_ns', F.arrival_monotonic_ns(i), 'latency_ms', F.latency_ms(i), ...
             'timecode', F.timecode(i), 'subframe', F.subframe(i));
  f.rigid_bodies = poses(F.rigid_bodies, i);
  f.skeletons = poses(F.skeletons, i);
  f.labeled_markers = F.labeled_markers;
  f.labeled_markers.position_m = reshape(F.labeled_markers.position_m(i, :, :), [], 3);
  f.labeled_markers.size_m = F.labeled_markers.size_m(i, :);
end

function p = poses(P, i)
  p = P;
  p.position_m = reshape(P.position_m(i, :, :), [], 3);
  p.orientation_xyzw = reshape(P.orientation_xyzw(i, :, :), [], 4);
  p.mean_error_m = P.mean_error_m(i, :);
  p.tracked = P.tracked(i, :);
end
