% Ctrl-C during a blocking request, run on its own by scripts/test_octave.sh
% (an interrupt ends the script): a SIGINT sent to this process 0.3 s into
% a command() of 1000 tries of 1 s, or a poll(), to a server that never
% answers. Prints "interrupted after S s"; the script checks S.
% KINLUME_INTERRUPT: command or poll.
port = kinlume_testsim_mex('silent_open');
c = kinlume.Client('unicast', true, 'commandPort', port, 'timeout', 0);
what = getenv('KINLUME_INTERRUPT');
started = tic;
system(sprintf('sleep 0.3; kill -INT %d', getpid()), false, 'async');
unwind_protect
  if strcmp(what, 'poll')
    while true  % each poll waits 0.5 s
      c.poll();
    end
  else
    c.command('FrameRate', 'tries', 1000, 'timeout', 1);
  end
  printf('not interrupted\n');
unwind_protect_cleanup
  printf('interrupted after %.3f s\n', toc(started));
  fflush(stdout);
end_unwind_protect
