function stop_sim(sim)
  kinlume_testsim_mex('stop', sim.handle);
end
