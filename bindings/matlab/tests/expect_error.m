function err = expect_error(call, identifier, pattern)
%EXPECT_ERROR Runs call(); fails unless it raises an error with this
%   identifier and, when given, a message matching the regular expression.
  try
    call();
  catch err
    check(strcmp(err.identifier, identifier), 'expected %s, got %s: %s', identifier, err.identifier, err.message);
    if nargin > 2
      check(~isempty(regexp(err.message, pattern, 'once')), 'message "%s" does not match "%s"', err.message, pattern);
    end
    return;
  end
  error('test:check', 'expected error %s, but the call returned', identifier);
end
