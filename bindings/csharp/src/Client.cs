using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace Kinlume
{
    // A connection to one tracking server. The constructor connects; Dispose
    // (or the finalizer of a client nobody holds any more) disconnects. Keep
    // a reference while frames should arrive: the native side does not keep
    // the Client alive.
    public sealed class Client : IDisposable
    {
        // One callback for every client, alive as long as the process: the
        // native side never calls into a delegate that has been collected.
        static readonly Native.DataCallback s_Callback = OnNativeFrame;
        static readonly Action<Frame>[] s_NoHandlers = new Action<Frame>[0];

        readonly ClientHandle m_Handle;
        readonly FrameReader m_Reader = new FrameReader();
        readonly FrameReader m_PollReader = new FrameReader();
        readonly object m_Lock = new object();
        Action<Frame>[] m_Handlers = s_NoHandlers;  // replaced, never changed, under m_Lock
        volatile bool m_ReuseFrame;
        AxisConversion m_Axes;

        // Connects to `server` (dotted quad; "" for this host) from the local
        // interface `local` (null or "" for the first one). Throws
        // KinlumeException when the connection cannot start.
        // Ports of 0 or less keep the library's defaults; one above 65535
        // throws KinlumeException with Result.InvalidArgument.
        public Client(string server = "127.0.0.1", string local = null, bool unicast = false,
            int commandPort = Defaults.CommandPort, int dataPort = Defaults.DataPort)
        {
            if (server == null) throw new ArgumentNullException(nameof(server));
            m_Handle = ClientHandle.Create(unicast ? 1 : 0);
            if (m_Handle.IsInvalid) throw new KinlumeException("cannot create a client", Result.NoCore);
            m_Handle.Self = GCHandle.ToIntPtr(GCHandle.Alloc(this, GCHandleType.Weak));
            Native.kinlume_client_set_data_callback(m_Handle, s_Callback, m_Handle.Self);
            int result = Native.kinlume_client_initialize(m_Handle, local, server, commandPort, dataPort);
            if (result != 0)
            {
                m_Handle.Dispose();
                throw new KinlumeException("cannot connect to " + server, (Result)result);
            }
        }

        // Raised on the library's listener thread for every frame, with a
        // Frame that is the handler's to keep (unless ReuseFrame is set). The
        // next frame is received only when the handlers have returned.
        public event Action<Frame> FrameReceived
        {
            add
            {
                if (value == null) return;
                lock (m_Lock)
                {
                    var handlers = new Action<Frame>[m_Handlers.Length + 1];
                    Array.Copy(m_Handlers, handlers, m_Handlers.Length);
                    handlers[m_Handlers.Length] = value;
                    Volatile.Write(ref m_Handlers, handlers);
                }
            }
            remove
            {
                lock (m_Lock)
                {
                    int at = Array.LastIndexOf(m_Handlers, value);
                    if (at < 0) return;
                    var handlers = new Action<Frame>[m_Handlers.Length - 1];
                    Array.Copy(m_Handlers, 0, handlers, 0, at);
                    Array.Copy(m_Handlers, at + 1, handlers, at, m_Handlers.Length - at - 1);
                    Volatile.Write(ref m_Handlers, handlers);
                }
            }
        }

        // An exception thrown by a FrameReceived handler; the stream goes on.
        // Raised on the listener thread; what an Error handler throws is dropped.
        public event Action<Exception> Error;

        // Handlers that keep no frame may ask for one Frame object refilled
        // for every frame: a steady stream then allocates nothing, and only
        // what a handler reads of a frame is copied. Such a frame is read
        // inside the handler only; afterwards, what was not read of it reads
        // as empty.
        public bool ReuseFrame
        {
            get { return m_ReuseFrame; }
            set { m_ReuseFrame = value; }
        }

        // What is known of the server.
        public Server Server
        {
            get
            {
                ServerRecord record;
                int result = Native.kinlume_client_get_server_description(m_Handle, out record);
                if (result != 0) throw new KinlumeException("no server description", (Result)result);
                return Server.From(ref record);
            }
        }

        // Sends a text request and returns the reply's bytes. Throws
        // RequestException when the server refuses it or does not answer
        // within `tries` waits of `timeoutMs`, or when it is longer than
        // Defaults.MaxMessageLength (Result.InvalidArgument; nothing is sent).
        public byte[] Command(string command, int tries = Defaults.RequestTries, int timeoutMs = Defaults.RequestTimeoutMs)
        {
            if (command == null) throw new ArgumentNullException(nameof(command));
            IntPtr response;
            int size;
            int result = Native.kinlume_client_send_message_and_wait(m_Handle, command, tries, timeoutMs,
                out response, out size);
            if (result != 0) throw new RequestException(command, (Result)result);
            var reply = new byte[Math.Max(size, 0)];
            if (size > 0 && response != IntPtr.Zero) Marshal.Copy(response, reply, 0, size);
            return reply;
        }

        // Sends a one-way message. Throws KinlumeException when it is longer
        // than Defaults.MaxMessageLength (Result.InvalidArgument) or could not
        // be sent (Result.Network).
        public void SendMessage(string message)
        {
            if (message == null) throw new ArgumentNullException(nameof(message));
            int result = Native.kinlume_client_send_message(m_Handle, message);
            if (result != 0) throw new KinlumeException("message not sent", (Result)result);
        }

        // The server's model definitions. Throws RequestException when it does not answer.
        public Model[] Models()
        {
            IntPtr list;
            int count = Native.kinlume_client_get_data_descriptions(m_Handle, out list);
            if (count < 0) throw new KinlumeException("model definitions", (Result)count);
            if (list == IntPtr.Zero) throw new RequestException("model definitions", Result.Network);
            try
            {
                return ModelReader.Read(list);
            }
            finally
            {
                Native.kinlume_free_data_descriptions(list);
            }
        }

        // Asks the server for one frame; null when none arrived.
        public Frame PollFrame()
        {
            lock (m_PollReader)
            {
                IntPtr record = Native.kinlume_client_poll_frame(m_Handle);
                if (record == IntPtr.Zero) return null;
                Frame frame = m_PollReader.Read(record, false);
                ArrivalRecord arrival;
                if (Native.kinlume_client_get_polled_frame_arrival(m_Handle, out arrival) == 0) SetArrival(frame, ref arrival);
                return frame;
            }
        }

        // The axes that frames (streamed and polled), the models' offsets and
        // the poses of an attached Retimer come in; null (the start) keeps
        // the server's.
        public AxisConversion Axes
        {
            get { return m_Axes; }
            set
            {
                AxisConversion axes = value ?? new AxisConversion(Kinlume.Axes.YUpRightHanded);
                int result = Native.kinlume_client_set_axes(m_Handle, (int)axes.From, (int)axes.To);
                if (result != 0) throw new KinlumeException("cannot set the axes", (Result)result);
                m_Axes = value;
            }
        }

        internal ClientHandle Handle { get { return m_Handle; } }

        // Disconnects. Safe from inside a FrameReceived handler (the handlers
        // of that frame still run; no frame follows) and more than once.
        public void Dispose() { m_Handle.Dispose(); }

        internal bool IsReleased { get { return m_Handle.IsClosed; } }

        static void OnNativeFrame(IntPtr record, IntPtr user)
        {
            // Nothing may escape into the native listener.
            try
            {
                var client = GCHandle.FromIntPtr(user).Target as Client;
                if (client != null) client.Deliver(record);
            }
            catch
            {
            }
        }

        void Deliver(IntPtr record)
        {
            Action<Frame>[] handlers = Volatile.Read(ref m_Handlers);
            if (handlers.Length == 0) return;
            Frame frame = m_Reader.Read(record, m_ReuseFrame);
            ArrivalRecord arrival;
            if (Native.kinlume_client_get_frame_arrival(m_Handle.Raw, out arrival) == 0) SetArrival(frame, ref arrival);
            try
            {
                foreach (Action<Frame> handler in handlers)
                {
                    try
                    {
                        handler(frame);
                    }
                    catch (Exception e)
                    {
                        ReportError(e);
                    }
                }
            }
            finally
            {
                FrameReader.Release(frame);
            }
        }

        void ReportError(Exception e)
        {
            try
            {
                Action<Exception> error = Error;
                if (error != null) error(e);
            }
            catch
            {
            }
        }

        static void SetArrival(Frame frame, ref ArrivalRecord arrival)
        {
            frame.ArrivalUtcNs = arrival.source != 0 ? arrival.utcNs : 0;
            frame.ArrivalMonotonicNs = arrival.source != 0 ? arrival.monotonicNs : 0;
        }
    }
}
