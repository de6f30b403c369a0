function test_defaults_and_results()
% The defaults and the message limit are the C header's, and the client uses
% them; the result words are the shared C library's, and every error of a
% library call ends with ": result N (words)".
  d = kinlume.defaults();
  header = fileread(fullfile(fileparts(mfilename('fullpath')), '..', '..', '..', 'include', 'kinlume', 'kinlume.h'));
  defined = {
    'command_port', 'KINLUME_DEFAULT_COMMAND_PORT'
    'data_port', 'KINLUME_DEFAULT_DATA_PORT'
    'multicast_group', 'KINLUME_DEFAULT_MULTICAST_GROUP'
    'request_tries', 'KINLUME_DEFAULT_REQUEST_TRIES'
    'request_timeout_ms', 'KINLUME_DEFAULT_REQUEST_TIMEOUT_MS'
    'max_message_length', 'KINLUME_MAX_MESSAGE_LENGTH'
  };
  check(isequal(sort(fieldnames(d)), sort(defined(:, 1))), 'kinlume.defaults() has the fields %s', strjoin(fieldnames(d)', ', '));
  for k = 1:size(defined, 1)
    value = regexp(header, ['#define ' defined{k, 2} ' (\S+)'], 'tokens', 'once');
    check(~isempty(value), '%s is not in kinlume.h', defined{k, 2});
    got = d.(defined{k, 1});
    if value{1}(1) == '"'
      check(ischar(got) && strcmp(got, value{1}(2:end - 1)), '%s is "%s", kinlume.h says %s', defined{k, 1}, got, value{1});
    else
      check(isnumeric(got) && got == str2double(value{1}), '%s is %g, kinlume.h says %s', defined{k, 1}, got, value{1});
    end
  end

  % The library's words, from the shared C library itself.
  codes = [-3 -2 -1 0 1 2 3 4 5 100 double(intmin('int32')) double(intmax('int32'))];
  for code = codes
    want = kinlume_testsim_mex('result_text', code);
    got = kinlume.result_text(code);
    check(ischar(got) && strcmp(got, want), 'result %d: "%s", the C library says "%s"', code, got, want);
  end
  known = arrayfun(@kinlume.result_text, [0 1 3 4 -1 -2], 'UniformOutput', false);
  check(numel(unique(known)) == 6, 'the known codes share words: %s', strjoin(known, '; '));
  expect_error(@() kinlume.result_text(1.5), 'kinlume:argument', 'code must be a whole number');
  expect_error(@() kinlume.result_text(2^31), 'kinlume:argument', 'code must be a whole number');
  expect_error(@() kinlume.result_text(), 'kinlume:argument', 'usage');

  % A refused request, a request nobody answers, and a connection that cannot
  % start: each with its result and the words for it. The silent server
  % shows the client's default tries and wait; the failed connection its
  % default command port (nothing is sent: the local address does not exist).
  sim = start_sim(120);
  cleanup = onCleanup(@() stop_sim(sim));
  c = kinlume.Client('unicast', true, 'commandPort', sim.port);
  check(c.Options.dataPort == d.data_port && strcmp(c.Options.multicastGroup, d.multicast_group), ...
        'the client''s defaults are data port %d and group %s', c.Options.dataPort, c.Options.multicastGroup);
  ends_with_result(@() c.command('NoSuchRequest'), 'kinlume:request', ...
                   'the server does not recognise the request "NoSuchRequest"', 4);

  % Texts up to the longest datagram go out (the server refuses what it does
  % not know: the whole request arrived); longer ones are refused here. A
  % long request is quoted by its start, so that the result still ends it.
  longest = repmat('t', 1, d.max_message_length);
  ends_with_result(@() c.command(longest, 'tries', 3, 'timeout', 1), 'kinlume:request', ...
                   sprintf('the server does not recognise the request "%s\\.\\.\\."', longest(1:64)), 4);
  c.send(longest);
  too_long = sprintf('longer than %d bytes', d.max_message_length);
  expect_error(@() c.command([longest 't']), 'kinlume:argument', ['command is ' too_long]);
  expect_error(@() c.send([longest 't']), 'kinlume:argument', ['message is ' too_long]);
  delete(c);

  port = kinlume_testsim_mex('silent_open');
  closer = onCleanup(@() kinlume_testsim_mex('silent_close'));
  quiet = kinlume.Client('unicast', true, 'commandPort', port, 'timeout', 0);
  ends_with_result(@() quiet.command('FrameRate'), 'kinlume:timeout', ...
                   sprintf('no reply to "FrameRate" from 127\\.0\\.0\\.1:%d within %d tries of %d ms', port, ...
                           d.request_tries, d.request_timeout_ms), 3);
  delete(quiet);

  ends_with_result(@() kinlume.Client('local', '192.0.2.1', 'unicast', true), 'kinlume:connection', ...
                   sprintf('cannot connect to 127\\.0\\.0\\.1:%d from 192\\.0\\.2\\.1', d.command_port), []);
end

function ends_with_result(call, identifier, start, code)
% The error's message starts as given (after the "kinlume_mex: " that Octave
% puts before a MEX file's errors) and ends with ": result N (words)", the
% words the C library gives for N (code when given, else any failure).
  err = expect_error(call, identifier, ['^(kinlume_mex: )?' start]);
  tail = regexp(err.message, ': result (-?\d+) \(([^()]*)\)$', 'tokens', 'once');
  check(~isempty(tail), 'message "%s" does not end with a result', err.message);
  got = str2double(tail{1});
  check(got ~= 0 && (isempty(code) || got == code), 'message "%s": result %d, expected %s', err.message, got, ...
        num2str(code));
  check(strcmp(tail{2}, kinlume_testsim_mex('result_text', got)), 'message "%s": words of result %d are "%s"', ...
        err.message, got, kinlume_testsim_mex('result_text', got));
end
