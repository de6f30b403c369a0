using System;
using System.Runtime.InteropServices;

namespace Kinlume
{
    // What a pose of Retimer.PoseAt is.
    public enum PoseState
    {
        Untracked = 0,     // not tracked at t: the last tracked pose before t, or zeros
        Interpolated = 1,  // between the two frames around t
        Predicted = 2,     // past the newest frame, within the prediction bound
        Held = 3,          // beyond the bound, or before the oldest frame kept: that frame's pose
    }

    public enum Interpolation
    {
        Cubic = 0,
        Linear = 1,
    }

    // One body at the time asked for: kinlume_pose.
    [StructLayout(LayoutKind.Sequential)]
    public struct Pose
    {
        public int Id;          // the rigid body's or segment's ID
        public int SkeletonId;  // the segment's skeleton, -1 for a rigid body of its own
        public float X, Y, Z;
        public float Qx, Qy, Qz, Qw;  // a unit quaternion; zero when untracked and none is kept
        public PoseState State;
    }

    public sealed class RetimerOptions
    {
        public int MaxBodies = 512;            // 1 to 100,000
        public int HistoryFrames = 16;         // 4 to 1,024
        public Interpolation Interpolation = Interpolation.Cubic;
        public double PredictionPeriods = 1.5; // 0 to 100
        public double GapPeriods = 3;          // 1 to 1,000
        public double FitSeconds = 4;          // 0.1 to 60
    }

    // The time base: frame f lies at NewestFrameNs + (f - NewestFrame) * PeriodNs.
    [StructLayout(LayoutKind.Sequential)]
    public struct RetimerClock
    {
        public double PeriodNs;      // 0 before the second frame
        public double ResidualNs;    // RMS distance of the fitted arrivals from the line
        public long NewestFrameNs;
        public long Frames;          // frames fed
        public int NewestFrame;
        public int FittedFrames;
        public int Reanchors;        // the line started over: the arrivals left it
        public int Restarts;         // the frame numbers went back: a server restart
        public int Bodies;
        public int BodiesIgnored;    // bodies of the newest frame beyond MaxBodies
    }

    // Every rigid body's and skeleton segment's pose at any time of the
    // monotonic clock (Retimer.Now): interpolated between the frames around
    // it on a time base fitted to the arrivals, predicted a short way past
    // the newest frame, held beyond. Fed on the client's listener thread;
    // any number of threads may call PoseAt.
    public sealed class Retimer : IDisposable
    {
        readonly RetimerHandle m_Handle;
        Client m_Client;

        public Retimer(Client client = null, RetimerOptions options = null)
        {
            options = options ?? new RetimerOptions();
            var record = new RetimerOptionsRecord
            {
                maxBodies = options.MaxBodies,
                historyFrames = options.HistoryFrames,
                interpolation = (int)options.Interpolation,
                predictionPeriods = options.PredictionPeriods,
                gapPeriods = options.GapPeriods,
                fitSeconds = options.FitSeconds,
            };
            m_Handle = RetimerHandle.Create(ref record);
            if (m_Handle.IsInvalid) throw new ArgumentOutOfRangeException(nameof(options), "a retimer option is out of range");
            if (client != null) Attach(client);
        }

        // The monotonic clock in nanoseconds: the clock of arrivals and of PoseAt.
        public static long Now { get { return Native.kinlume_monotonic_ns(); } }

        // Feeds the retimer from every frame the client receives (one retimer
        // per client: another attached replaces this one).
        public void Attach(Client client)
        {
            if (client == null) throw new ArgumentNullException(nameof(client));
            Native.kinlume_retimer_attach(m_Handle, client.Handle);
            m_Client = client;
        }

        public void Detach()
        {
            if (m_Client == null) return;
            Native.kinlume_retimer_detach(IntPtr.Zero, m_Client.Handle);
            m_Client = null;
        }

        // The pose of every body known, in a new array.
        public Pose[] PoseAt(long monotonicNs)
        {
            int known = Native.kinlume_retimer_pose_at(m_Handle, monotonicNs, null, 0);
            var poses = new Pose[Math.Max(known, 0)];
            int n = Native.kinlume_retimer_pose_at(m_Handle, monotonicNs, poses, poses.Length);
            if (n < poses.Length) Array.Resize(ref poses, Math.Max(n, 0));
            return poses;
        }

        // Into `poses`, allocating nothing: returns the number of bodies
        // known, which may exceed poses.Length (only that many are written).
        public int PoseAt(long monotonicNs, Pose[] poses)
        {
            if (poses == null) throw new ArgumentNullException(nameof(poses));
            return Native.kinlume_retimer_pose_at(m_Handle, monotonicNs, poses, poses.Length);
        }

        public RetimerClock Clock
        {
            get
            {
                RetimerClock clock;
                Native.kinlume_retimer_get_clock(m_Handle, out clock);
                return clock;
            }
        }

        // Lets the native retimer go; an attached client keeps feeding it until detached.
        public void Dispose() { m_Handle.Dispose(); }
    }

    // kinlume_retimer_options
    [StructLayout(LayoutKind.Sequential)]
    internal struct RetimerOptionsRecord
    {
        public int maxBodies, historyFrames, interpolation, reserved;
        public double predictionPeriods, gapPeriods, fitSeconds;
    }

    internal sealed class RetimerHandle : SafeHandle
    {
        RetimerHandle() : base(IntPtr.Zero, true) { }

        internal static RetimerHandle Create(ref RetimerOptionsRecord options)
        {
            var handle = new RetimerHandle();
            handle.SetHandle(Native.kinlume_retimer_create(ref options));
            return handle;
        }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        protected override bool ReleaseHandle()
        {
            Native.kinlume_retimer_destroy(handle);
            return true;
        }
    }
}
