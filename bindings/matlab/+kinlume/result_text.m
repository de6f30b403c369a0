function t = result_text(code)
%RESULT_TEXT The library's words for a result code, as every interface
%   writes them; an error that comes from a library call ends with
%   ': result N (words)'. 'unknown result' for a value that is no code.
  if nargin ~= 1
    error('kinlume:argument', 'usage: t = kinlume.result_text(code)');
  end
  t = kinlume.kinlume_mex('result_text', code);
end
