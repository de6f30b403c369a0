function test_server_and_models()
% The server description, and every field of the model definitions as the
% simulator's native records hold them.
  sim = start_sim(120, 'skeletons', 2, 'marker_sets', 2);
  cleanup = onCleanup(@() stop_sim(sim));
  c = kinlume.Client('unicast', true, 'commandPort', sim.port);
  s = c.Server;
  check(s.host_present, 'the server is not present');
  check(strcmp(s.name, 'kinlume-sim'), 'server name "%s"', s.name);
  check(strcmp(s.address, '127.0.0.1'), 'server address "%s"', s.address);
  check(isequal(size(s.version), [1 4]) && isequal(s.protocol_version(1:2), [2 5]), 'versions');

  m = c.models();
  v = sim_fields(kinlume_testsim_mex('model_fields', sim.handle));
  check(numel(m) == v('nDescriptions'), '%d models, the scene has %d', numel(m), v('nDescriptions'));
  types = {'marker_set', 'rigid_body', 'skeleton'};
  for i = 1:numel(m)
    at = sprintf('Descriptions[%d]', i - 1);
    check(strcmp(m(i).type, types{v([at '.type']) + 1}), '%s: type %s', at, m(i).type);
    check(strcmp(m(i).name, v([at '.Name'])), '%s: name %s', at, m(i).name);
    switch m(i).type
      case 'marker_set'
        check(numel(m(i).markers) == v([at '.nMarkers']), '%s: marker count', at);
        for k = 1:numel(m(i).markers)
          check(strcmp(m(i).markers{k}, v(sprintf('%s.MarkerNames[%d]', at, k - 1))), '%s: marker %d', at, k);
        end
      case 'rigid_body'
        check_body(m(i), v, at);
      case 'skeleton'
        check(m(i).id == v([at '.ID']), '%s: id', at);
        check(numel(m(i).segments) == v([at '.nRigidBodies']), '%s: segment count', at);
        for k = 1:numel(m(i).segments)
          check_body(m(i).segments(k), v, sprintf('%s.RigidBodies[%d]', at, k - 1));
        end
    end
  end
  delete(c);
end

function check_body(b, v, at)
  check(strcmp(b.name, v([at '.Name'])), '%s: name', at);
  check(b.id == v([at '.ID']) && b.parent_id == v([at '.parentID']), '%s: id, parent_id', at);
  check(isequal(b.offset_m, [v([at '.offsetx']), v([at '.offsety']), v([at '.offsetz'])]), '%s: offset_m', at);
end
