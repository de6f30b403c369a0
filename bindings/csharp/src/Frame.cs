namespace Kinlume
{
    // One marker: a position, with the marker's ID and size where the frame
    // carries them (rigid-body and labeled markers), else -1.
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
        public float Size { get { return m_Size; } }
    }

    public sealed class MarkerSet
    {
        public string Name { get; internal set; }
        public Marker[] Markers { get; internal set; }
    }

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
        public float MeanError { get; internal set; }
        public Marker[] Markers { get; internal set; }
    }

    public sealed class Skeleton
    {
        public int Id { get; internal set; }
        public RigidBody[] RigidBodies { get; internal set; }
    }

    // One frame, copied from the native record: a handler may keep it, unless
    // the client's ReuseFrame is set (then it is overwritten by the next frame).
    public sealed class Frame
    {
        public int FrameNumber { get; internal set; }
        public float Latency { get; internal set; }
        // Packed: hours, minutes, seconds, frames from the highest byte (see Kinlume.Timecode).
        public uint Timecode { get; internal set; }
        public uint TimecodeSubframe { get; internal set; }
        public MarkerSet[] MarkerSets { get; internal set; }
        public Marker[] OtherMarkers { get; internal set; }
        public RigidBody[] RigidBodies { get; internal set; }
        public Skeleton[] Skeletons { get; internal set; }
        public Marker[] LabeledMarkers { get; internal set; }
        // When the frame's datagram reached this host: UTC nanoseconds since
        // the Unix epoch, and the monotonic clock's nanoseconds; 0 when unknown.
        public long ArrivalNs { get; internal set; }
        public long ArrivalMonotonicNs { get; internal set; }
    }
}
