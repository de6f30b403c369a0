% clear functions (Octave's clear mex), clear all and exit stop every client, run on its own by
% scripts/test_octave.sh against kinlume-sim on KINLUME_SIM_PORT. Prints one
% "ok ..." line per step; the last client is left running for exit to stop.
port = str2double(getenv('KINLUME_SIM_PORT'));
threads = @() numel(dir('/proc/self/task')) - 2;
make = @() kinlume.Client('unicast', true, 'commandPort', port);
warm = make();
warm.start(10);
delete(warm);
base = threads();
c1 = make();
c2 = make();
c1.start(100);
c2.command('FrameRate');
if threads() <= base
  error('no threads for two clients');
end
clear functions  % Octave's clear mex: clear takes 'mex' for a name
if ~wait_until(@() threads() <= base, 10)
  error('%d threads after clear functions, %d before', threads(), base);
end
try
  c1.read();
  error('a client outlived clear functions');
catch err
  if ~strcmp(err.identifier, 'kinlume:handle')
    rethrow(err);
  end
end
printf('ok clear functions\n');
c3 = make();
c3.start(100);
if ~wait_until(@() c3.status().received > 0, 10)
  error('no frames after clear functions');
end
setenv('KINLUME_BASE_THREADS', sprintf('%d', base));  % clear all takes every variable
clear all
threads = @() numel(dir('/proc/self/task')) - 2;
base = str2double(getenv('KINLUME_BASE_THREADS'));
if ~wait_until(@() threads() <= base, 10)
  error('%d threads after clear all, %d before', threads(), base);
end
printf('ok clear all\n');
port = str2double(getenv('KINLUME_SIM_PORT'));
last = kinlume.Client('unicast', true, 'commandPort', port);
last.start(100);
printf('ok exit with a client running\n');
fflush(stdout);
