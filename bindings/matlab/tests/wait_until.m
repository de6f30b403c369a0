function ok = wait_until(condition, seconds)
%WAIT_UNTIL Polls condition() until it holds or seconds have passed.
  started = tic;
  while true
    if condition()
      ok = true;
      return;
    end
    if toc(started) > seconds
      ok = false;
      return;
    end
    pause(0.005);
  end
end
