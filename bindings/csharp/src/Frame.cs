using System;

namespace Kinlume
{
    // One marker: a position (X, Y, Z in metres), with the marker's ID and
    // size (SizeM, its diameter in metres) where the frame carries them
    // (rigid-body and labeled markers), else -1. The names are those of every
    // Kinlume output (the guide's "Fields and units") in C#'s casing.
    public struct Marker
    {
        // Filled in place by the frame reader; read-only to callers.
        internal float m_X, m_Y, m_Z, m_Size;
        internal int m_Id;

        public Marker(float x, float y, float z, int id, float size)
        {
            m_X = x;
            m_Y = y;
            m_Z = z;
            m_Id = id;
            m_Size = size;
        }

        public float X { get { return m_X; } }
        public float Y { get { return m_Y; } }
        public float Z { get { return m_Z; } }
        public int Id { get { return m_Id; } }
        public float SizeM { get { return m_Size; } }
    }

    public sealed class MarkerSet
    {
        public string Name { get; internal set; }
        public Marker[] Markers { get; internal set; }
    }

    // A pose: X, Y, Z in metres, the orientation as the unit quaternion
    // (Qx, Qy, Qz, Qw).
    public sealed class RigidBody
    {
        public int Id { get; internal set; }
        public float X { get; internal set; }
        public float Y { get; internal set; }
        public float Z { get; internal set; }
        public float Qx { get; internal set; }
        public float Qy { get; internal set; }
        public float Qz { get; internal set; }
        public float Qw { get; internal set; }
        // False when the server sent an all-zero orientation: its sign of a body it does not see.
        public bool Tracked { get { return Qx != 0 || Qy != 0 || Qz != 0 || Qw != 0; } }
        public float MeanErrorM { get; internal set; }
        public Marker[] Markers { get; internal set; }
    }

    public sealed class Skeleton
    {
        public int Id { get; internal set; }
        public RigidBody[] RigidBodies { get; internal set; }
    }

    // One frame, copied from the native record: a handler may keep it, unless
    // the client's ReuseFrame is set (then it is overwritten by the next frame,
    // and each of its arrays is copied from the native record when a handler
    // first reads it: read a reused frame only inside the handler).
    public sealed class Frame
    {
        public int FrameNumber { get; internal set; }
        // The server's latency figure of the frame, milliseconds.
        public float LatencyMs { get; internal set; }
        // Packed: hours, minutes, seconds, frames from the highest byte (see Kinlume.Timecode).
        public uint Timecode { get; internal set; }
        public uint TimecodeSubframe { get; internal set; }
        public MarkerSet[] MarkerSets
        {
            get
            {
                if ((m_Pending & FrameSections.MarkerSets) != 0 && !Fill(FrameSections.MarkerSets))
                    return Array.Empty<MarkerSet>();
                return m_MarkerSets;
            }
            internal set { m_MarkerSets = value; }
        }
        public Marker[] OtherMarkers
        {
            get
            {
                if ((m_Pending & FrameSections.OtherMarkers) != 0 && !Fill(FrameSections.OtherMarkers))
                    return Array.Empty<Marker>();
                return m_OtherMarkers;
            }
            internal set { m_OtherMarkers = value; }
        }
        public RigidBody[] RigidBodies
        {
            get
            {
                if ((m_Pending & FrameSections.RigidBodies) != 0 && !Fill(FrameSections.RigidBodies))
                    return Array.Empty<RigidBody>();
                return m_RigidBodies;
            }
            internal set { m_RigidBodies = value; }
        }
        public Skeleton[] Skeletons
        {
            get
            {
                if ((m_Pending & FrameSections.Skeletons) != 0 && !Fill(FrameSections.Skeletons))
                    return Array.Empty<Skeleton>();
                return m_Skeletons;
            }
            internal set { m_Skeletons = value; }
        }
        public Marker[] LabeledMarkers
        {
            get
            {
                if ((m_Pending & FrameSections.LabeledMarkers) != 0 && !Fill(FrameSections.LabeledMarkers))
                    return Array.Empty<Marker>();
                return m_LabeledMarkers;
            }
            internal set { m_LabeledMarkers = value; }
        }
        // When the frame's datagram reached this host: UTC nanoseconds since
        // the Unix epoch, and the monotonic clock's nanoseconds; 0 when unknown.
        public long ArrivalUtcNs { get; internal set; }
        public long ArrivalMonotonicNs { get; internal set; }

        // The arrays themselves, kept from frame to frame with ReuseFrame.
        internal MarkerSet[] m_MarkerSets;
        internal Marker[] m_OtherMarkers;
        internal RigidBody[] m_RigidBodies;
        internal Skeleton[] m_Skeletons;
        internal Marker[] m_LabeledMarkers;
        // A reused frame's sections not copied yet, from m_Record by m_Reader.
        // Once the handlers have returned the record is gone (m_Record is
        // zero): what was not read then reads as empty.
        internal FrameSections m_Pending;
        internal FrameReader m_Reader;
        internal IntPtr m_Record;

        bool Fill(FrameSections section)
        {
            if (m_Record == IntPtr.Zero) return false;
            m_Pending &= ~section;
            m_Reader.ReadSection(this, m_Record, section, true);
            return true;
        }
    }

    [System.Flags]
    internal enum FrameSections
    {
        None = 0,
        MarkerSets = 1,
        OtherMarkers = 2,
        RigidBodies = 4,
        Skeletons = 8,
        LabeledMarkers = 16,
        All = 31,
    }
}
