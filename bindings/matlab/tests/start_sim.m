function sim = start_sim(rate, varargin)
%START_SIM The tests' simulated server in this process (tests/capi/SimFixture),
%   streaming by unicast on loopback. Scene counts by name: rigid_bodies (3),
%   markers_per_body (4), skeletons (1), skeleton_bodies (5), marker_sets (3),
%   labeled_markers (16), other_markers (4). Stop it with stop_sim(sim).
  o = struct('rigid_bodies', 3, 'markers_per_body', 4, 'skeletons', 1, 'skeleton_bodies', 5, ...
             'marker_sets', 3, 'labeled_markers', 16, 'other_markers', 4);
  for k = 1:2:numel(varargin)
    o.(varargin{k}) = varargin{k + 1};
  end
  sim = kinlume_testsim_mex('start', rate, o.rigid_bodies, o.markers_per_body, o.skeletons, ...
                            o.skeleton_bodies, o.marker_sets, o.labeled_markers, o.other_markers);
end
