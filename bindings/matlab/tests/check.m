function check(condition, varargin)
%CHECK Fails the running test with the message (sprintf-style) unless condition holds.
  if ~(islogical(condition) || isnumeric(condition)) || isempty(condition) || ~all(condition(:))
    error('test:check', varargin{:});
  end
end
