% Runs every test_*.m of this folder (or those named in the environment
% variable KINLUME_OCTAVE_TESTS, separated by spaces) and ends with
% "octave tests: N passed, N failed". Needs +kinlume and the tests' MEX file
% on the path (scripts/test_octave.sh sets it up).
here = fileparts(mfilename('fullpath'));
names = strsplit(strtrim(getenv('KINLUME_OCTAVE_TESTS')));
if isempty(names{1})
  files = dir(fullfile(here, 'test_*.m'));
  names = cellfun(@(f) f(1:end - 2), {files.name}, 'UniformOutput', false);
end
passed = 0;
failed = 0;
for k = 1:numel(names)
  started = tic;
  try
    feval(names{k});
    passed = passed + 1;
    printf('PASS %s (%.1f s)\n', names{k}, toc(started));
  catch err
    failed = failed + 1;
    printf('FAIL %s: %s\n', names{k}, err.message);
    for s = err.stack'
      printf('    %s line %d\n', s.name, s.line);
    end
  end
  fflush(stdout);
end
printf('octave tests: %d passed, %d failed\n', passed, failed);
