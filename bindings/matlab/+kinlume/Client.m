classdef Client < handle
%CLIENT One connection to a tracking server.
%   c = kinlume.Client('server', '127.0.0.1', 'local', '127.0.0.1', 'unicast', true)
%   connects and waits until the server answers. Options (name, value):
%     'server'          the server's address (default '127.0.0.1')
%     'local'           the local interface to receive on (default '127.0.0.1';
%                       '' for the first local address)
%     'unicast'         true: the server streams to this client after its ping;
%                       false (the default): by multicast to 'multicastGroup'
%     'commandPort'     the server's command port (default 1510)
%     'dataPort'        the multicast data port (default 1511)
%     'multicastGroup'  default '239.255.42.99'
%                       (the defaults are the library's: kinlume.defaults())
%     'timeout'         seconds to wait for the server's answer (default 2;
%                       0 does not wait)
%     'axes'            the axes of every frame, model and pose:
%                       'y_up_right_handed', 'z_up_right_handed' (ROS),
%                       'y_up_left_handed' (Unity), 'z_up_left_handed'
%                       (Unreal); default '': the server's own
%     'serverUp'        the server's up axis, 'y' (default) or 'z', that
%                       'axes' converts from
%     'retimer'         true (default): poses at any time with pose_at, fed
%                       from the first frame on; a struct of its options
%                       (see pose_at); false: no retimer
%
%   c.Server         the server: name, version, protocol_version, address, ...
%   c.models()       model definitions (marker sets, rigid bodies, skeletons)
%   c.command(text)  a text request; its reply as char
%   c.send(text)     a one-way message
%   c.poll()         one frame, asked for now ([] when none came)
%   c.start(n)       buffer up to n frames (default 10000) as they arrive
%   c.read()         every frame buffered since the last read, as arrays
%   c.stop()         stop buffering (read() still gives what was buffered)
%   c.status()       frames received and dropped, the buffer's size
%   c.pose_at(t)     every body's pose at monotonic time t, interpolated
%                    or briefly predicted (kinlume.monotonic_ns() is the clock)
%   c.retimer_clock() the time base of pose_at: frame period, residual, ...
%   delete(c)        disconnect; clear all, clear mex (in Octave: clear
%                    functions) and exit do it too
%
%   Errors have identifiers: kinlume:timeout (no answer in time),
%   kinlume:request (refused or failed), kinlume:connection,
%   kinlume:handle (a deleted client), kinlume:argument, kinlume:state,
%   kinlume:memory. The message of a failed library call ends with its
%   result code and the library's words for it (kinlume.result_text):
%   'no reply to "FrameRate" ...: result 3 (network or server failure, ...)'.
%   Ctrl-C ends a wait at once.

  properties (SetAccess = private, Hidden)
    Handle = []         % the gateway's uint64 handle of this client
    Options             % what the client was made with
    StartedAt = []      % tic of the last start()
    Hinted = false      % the no-frames note was given since start()
  end

  properties (Dependent)
    Server              % what is known of the server
  end

  methods
    function obj = Client(varargin)
      d = kinlume.defaults();
      o = struct('server', '127.0.0.1', 'local', '127.0.0.1', 'unicast', false, 'commandPort', d.command_port, ...
                 'dataPort', d.data_port, 'multicastGroup', d.multicast_group, 'timeout', 2, ...
                 'axes', '', 'serverUp', 'y', 'retimer', true);
      o = kinlume.Client.options(o, varargin, 'kinlume.Client');
      if ~(islogical(o.unicast) || isnumeric(o.unicast)) || ~isscalar(o.unicast)
        error('kinlume:argument', 'unicast must be true or false');
      end
      if ~isnumeric(o.timeout) || ~isscalar(o.timeout) || ~(o.timeout >= 0) || isinf(o.timeout)
        error('kinlume:argument', 'timeout must be a number of seconds, 0 or more');
      end
      obj.Options = o;
      obj.Handle = kinlume.kinlume_mex('create', o.server, o.local, logical(o.unicast), o.commandPort, ...
                                       o.dataPort, o.multicastGroup, o.serverUp, o.axes, o.retimer);
      if o.timeout > 0
        started = tic;
        while true
          s = kinlume.kinlume_mex('server', obj.Handle);
          if s.host_present
            break;
          end
          if toc(started) >= o.timeout
            kinlume.kinlume_mex('destroy', obj.Handle);
            obj.Handle = [];
            error('kinlume:timeout', 'no server answered at %s:%d within %g s', ...
                  o.server, o.commandPort, o.timeout);
          end
          pause(0.01);
        end
      end
    end

    function delete(obj)
      % The handle stays: the gateway knows it no more, and never reuses it.
      % (Octave cannot set a private property in a delete run by clear.)
      if ~isempty(obj.Handle)
        kinlume.kinlume_mex('destroy', obj.Handle);
      end
    end

    function s = get.Server(obj)
      s = kinlume.kinlume_mex('server', obj.live());
    end

    function m = models(obj)
      %MODELS The model definitions, as a struct array with the fields type
      %   ('marker_set', 'rigid_body' or 'skeleton'), name, id, parent_id,
      %   offset_m (1 x 3), markers (a marker set's marker names) and segments
      %   (a skeleton's: id, name, parent_id, offset_m). kinlume:timeout when
      %   the server sends none.
      m = kinlume.kinlume_mex('models', obj.live());
    end

    function r = command(obj, text, varargin)
      %COMMAND Sends a text request; returns the reply as char.
      %   r = c.command(text, 'tries', 10, 'timeout', 0.02): each of the tries
      %   waits timeout seconds (by default the library's, kinlume.defaults()).
      %   TEXT is at most kinlume.defaults().max_message_length bytes.
      %   kinlume:request when the server does not recognise the request,
      %   kinlume:timeout when no try is answered.
      d = kinlume.defaults();
      o = kinlume.Client.options(struct('tries', d.request_tries, 'timeout', d.request_timeout_ms / 1000), ...
                                 varargin, 'command');
      if ~isnumeric(o.timeout) || ~isscalar(o.timeout) || ~(o.timeout > 0) || isinf(o.timeout)
        error('kinlume:argument', 'timeout must be a positive number of seconds');
      end
      r = kinlume.kinlume_mex('command', obj.live(), text, o.tries, max(1, min(round(o.timeout * 1000), 2^30)));
    end

    function send(obj, text)
      %SEND Sends a one-way message (no reply), of at most
      %   kinlume.defaults().max_message_length bytes.
      kinlume.kinlume_mex('send', obj.live(), text);
    end

    function f = poll(obj)
      %POLL Asks the server for one frame: a struct as one frame of read()
      %   gives it (position_m is B x 3, orientation_xyzw B x 4), or [] when
      %   none came within 0.5 s.
      f = kinlume.kinlume_mex('poll', obj.live());
    end

    function start(obj, frames, varargin)
      %START Buffers every arriving frame, up to FRAMES (default 10000) of
      %   them; when read() falls behind, the oldest are dropped and counted.
      %   Each buffered frame keeps a fixed number of rigid bodies, skeleton
      %   segments and labeled markers, by default what the scene holds now
      %   (models and a polled frame) and a quarter more; set them with
      %   'rigid_bodies', 'skeleton_segments', 'labeled_markers'. A frame with
      %   more is cut short and counted in read()'s F.truncated.
      if nargin < 2 || isempty(frames)
        frames = 10000;
      end
      o = kinlume.Client.options(struct('rigid_bodies', -1, 'skeleton_segments', -1, 'labeled_markers', -1), ...
                                 varargin, 'start');
      kinlume.kinlume_mex('start', obj.live(), frames, o.rigid_bodies, o.skeleton_segments, o.labeled_markers);
      obj.StartedAt = tic;
      obj.Hinted = false;
    end

    function stop(obj)
      %STOP Stops buffering; read() still returns the frames buffered before.
      kinlume.kinlume_mex('stop', obj.live());
    end

    function F = read(obj)
      %READ Every frame buffered since the last read, oldest first, as arrays:
      %   F.frame_number, F.latency_ms (N x 1 double), F.arrival_utc_ns,
      %   F.arrival_monotonic_ns (N x 1 int64), F.timecode (packed, uint32),
      %   F.subframe; F.rigid_bodies with id, name (1 x B), position_m
      %   (N x B x 3), orientation_xyzw (N x B x 4), mean_error_m (N x B),
      %   tracked (N x B logical); F.skeletons likewise per segment, with
      %   skeleton_id and parent_id; F.labeled_markers with id, position_m,
      %   size_m. A column per body, segment or marker seen since start(), in
      %   the order first seen (NaN and false in frames without it);
      %   F.dropped: frames lost to a full buffer since the last read;
      %   F.truncated: frames cut short. Positions in metres in the server's
      %   axes (most servers, and the simulator, are Y-up), or those of the
      %   client's 'axes'.
      F = kinlume.kinlume_mex('read', obj.live());
      if isempty(F.frame_number)
        obj.noFramesNote();
      end
    end

    function s = status(obj)
      %STATUS started, received (frames since start), dropped (in all),
      %   frames (the buffer's size), and the per-frame capacities.
      s = kinlume.kinlume_mex('status', obj.live());
    end

    function p = pose_at(obj, t)
      %POSE_AT Every rigid body's and skeleton segment's pose at time T, in
      %   nanoseconds of kinlume.monotonic_ns() (the clock of
      %   F.arrival_monotonic_ns): p = c.pose_at(kinlume.monotonic_ns() - 8e6)
      %   is the scene 8 ms ago. One row per body, in the order they first
      %   appeared: p.id and p.skeleton_id (B x 1; -1 for a rigid body of its
      %   own), p.position_m (B x 3), p.orientation_xyzw (B x 4) and p.state
      %   (B x 1): 1 interpolated between the two frames around T (or at a
      %   frame), 2 predicted past the newest frame within the bound, 3 held
      %   (beyond the bound, or before the oldest frame kept: that frame's
      %   pose), 0 untracked at T (the last tracked pose before T, or zeros).
      %
      %   The client's retimer is fed by the library on its listener thread
      %   from the first frame on, and places the frames on a time base
      %   fitted to their arrivals (c.retimer_clock()), so that their jitter
      %   stays out of the poses. Positions between frames follow a cubic
      %   Hermite curve, orientations a slerp along the shorter arc; past the
      %   newest frame they go on with the last velocity for up to 1.5 frame
      %   periods. Options, a struct given as the client's 'retimer':
      %   interpolation ('cubic' or 'linear'), prediction_periods (1.5, 0 to
      %   100), gap_periods (3: frames further apart are not interpolated
      %   across, 1 to 1000), history_frames (16: how far back T may be, 4 to
      %   1024), max_bodies (512, 1 to 100000), fit_seconds (4, 0.1 to 60).
      if nargin < 2
        error('kinlume:argument', 'usage: p = c.pose_at(t), t in nanoseconds of kinlume.monotonic_ns()');
      end
      p = kinlume.kinlume_mex('pose_at', obj.live(), t);
    end

    function k = retimer_clock(obj)
      %RETIMER_CLOCK The time base of pose_at: frame F lies at
      %   k.newest_frame_ns + (F - k.newest_frame) * k.period_ns on the
      %   monotonic clock, which places frames on a lab's own clock.
      %   period_ns (0 before the second frame), residual_ns (RMS distance of
      %   the fitted arrivals from the line), newest_frame_ns (int64),
      %   newest_frame, frames (fed), fitted_frames, reanchors (times the line
      %   started over), restarts (times the frame numbers went back), bodies
      %   (rows of pose_at), bodies_ignored (beyond max_bodies).
      k = kinlume.kinlume_mex('retimer_clock', obj.live());
    end
  end

  % Hidden, not private: Octave refuses a private method of an object whose
  % class was cleared (clear functions) and loaded again.
  methods (Hidden)
    function h = live(obj)
      if isempty(obj.Handle)
        error('kinlume:handle', 'this kinlume.Client has been deleted');
      end
      h = obj.Handle;
    end

    function noFramesNote(obj)
      % A warning, once per start(), when nothing has arrived for a second:
      % listens briefly the other connection type's way, and when frames
      % arrive there says which option is wrong.
      if obj.Hinted || isempty(obj.StartedAt) || toc(obj.StartedAt) < 1
        return;
      end
      s = kinlume.kinlume_mex('status', obj.Handle);
      if ~s.started || s.received > 0
        return;
      end
      obj.Hinted = true;
      o = obj.Options;
      where = sprintf('%s:%d', o.server, o.commandPort);
      if kinlume.kinlume_mex('probe', obj.Handle, 0.5)
        if o.unicast
          hint = sprintf(['the server streams by multicast (to %s:%d), not to this unicast client: ' ...
                          'use ''unicast'', false'], o.multicastGroup, o.dataPort);
        else
          hint = ['the server streams by unicast to the clients that ping it, not to the multicast group: ' ...
                  'use ''unicast'', true'];
        end
      elseif ~o.unicast
        hint = ['the server may not be streaming, or multicast does not reach this host: ' ...
                'see "Multicast on Linux" in the guide'];
      else
        hint = 'the server may not be streaming';
      end
      warning('kinlume:noframes', 'no frames from %s since start(); %s', where, hint);
    end
  end

  methods (Static, Hidden)
    function o = options(o, pairs, where)
      % Name-value pairs into the defaults in o; names as in o, any case.
      if mod(numel(pairs), 2) ~= 0
        error('kinlume:argument', '%s: options come in name, value pairs', where);
      end
      names = fieldnames(o);
      for k = 1:2:numel(pairs)
        name = pairs{k};
        if ~ischar(name)
          error('kinlume:argument', '%s: an option name must be text', where);
        end
        match = strcmpi(names, name);
        if ~any(match)
          error('kinlume:argument', '%s: unknown option ''%s'' (options: %s)', where, name, strjoin(names', ', '));
        end
        o.(names{match}) = pairs{k + 1};
      end
    end
  end
end
