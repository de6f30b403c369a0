function d = defaults()
%DEFAULTS The library's defaults and limits, as its C interface declares them.
%   D = kinlume.defaults() is a struct: command_port and data_port (a
%   tracking server's, 1510 and 1511), multicast_group ('239.255.42.99'),
%   request_tries and request_timeout_ms (what a command() tries, 10 tries of
%   20 ms), and max_message_length (the longest request or message, in
%   bytes). kinlume.Client takes its defaults from here.
  d = kinlume.kinlume_mex('defaults');
end
