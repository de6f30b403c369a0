// The C interface of the native library (<kinlume/kinlume.h>), as P/Invoke
// declarations, and the native records that the binding reads in place.
using System;
using System.Runtime.InteropServices;

namespace Kinlume
{
    internal static class Native
    {
        // Resolved as libkinlume.so (Kinlume.Net.dll.config maps it to the
        // library's soname), kinlume.dll on Windows.
        internal const string Library = "kinlume";

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void DataCallback(IntPtr frame, IntPtr user);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr kinlume_client_create(int connectionType);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void kinlume_client_destroy(IntPtr client);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kinlume_client_initialize(ClientHandle client,
            [MarshalAs(UnmanagedType.LPStr)] string local, [MarshalAs(UnmanagedType.LPStr)] string server,
            int commandPort, int dataPort);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void kinlume_client_set_data_callback(ClientHandle client, DataCallback callback,
            IntPtr user);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kinlume_client_get_server_description(ClientHandle client,
            out ServerRecord description);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kinlume_client_get_data_descriptions(ClientHandle client, out IntPtr list);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void kinlume_free_data_descriptions(IntPtr list);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kinlume_client_send_message_and_wait(ClientHandle client,
            [MarshalAs(UnmanagedType.LPStr)] string message, int tries, int timeoutMs, out IntPtr response,
            out int responseSize);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kinlume_client_send_message(ClientHandle client,
            [MarshalAs(UnmanagedType.LPStr)] string message);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr kinlume_client_poll_frame(ClientHandle client);

        // Called on the listener thread with the raw client: a SafeHandle
        // there would take a reference per frame for nothing, since the
        // client cannot go while its own callback runs.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kinlume_client_get_frame_arrival(IntPtr client, out ArrivalRecord arrival);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kinlume_client_get_polled_frame_arrival(ClientHandle client,
            out ArrivalRecord arrival);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kinlume_quat_to_euler(float[] q, int order, out float x, out float y, out float z);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kinlume_format_timecode(uint timecode, uint subframe, byte[] text, int textSize);

        // A static text of the library's: never freed here.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr kinlume_result_text(int result);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void kinlume_version(byte[] version);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kinlume_abi_version();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kinlume_axes_matrix(int from, int to, [Out] float[] matrix);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kinlume_axes_convert_positions(int from, int to, [In, Out] float[] xyz, int count);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kinlume_axes_convert_orientations(int from, int to, [In, Out] float[] xyzw, int count);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kinlume_client_set_axes(ClientHandle client, int serverAxes, int to);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr kinlume_retimer_create(ref RetimerOptionsRecord options);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void kinlume_retimer_destroy(IntPtr retimer);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kinlume_retimer_attach(RetimerHandle retimer, ClientHandle client);

        // The same with no retimer: detaches the client's.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "kinlume_retimer_attach")]
        internal static extern int kinlume_retimer_detach(IntPtr none, ClientHandle client);

        // A blittable array is pinned, not copied: the native side writes into it.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kinlume_retimer_pose_at(RetimerHandle retimer, long tNs, [In, Out] Pose[] poses,
            int capacity);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kinlume_retimer_get_clock(RetimerHandle retimer, out RetimerClock clock);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern long kinlume_monotonic_ns();

        internal const int AbiVersion = 1;
    }

    // kinlume_frame_arrival
    [StructLayout(LayoutKind.Sequential)]
    internal struct ArrivalRecord
    {
        public long utcNs;
        public long monotonicNs;
        public int source;
        public int reserved;
    }

    // kinlume_server_description: bytes only, 525 of them.
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    internal unsafe struct ServerRecord
    {
        public byte HostPresent;
        public fixed byte HostComputerName[256];
        public fixed byte HostComputerAddress[4];
        public fixed byte HostApp[256];
        public fixed byte HostAppVersion[4];
        public fixed byte KinlumeVersion[4];
    }

    // kinlume_marker_set_data
    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct MarkerSetRecord
    {
        public fixed byte MarkerSetName[256];
        public int nMarkers;
        public float* Markers;
    }

    // kinlume_rigid_body_data
    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct RigidBodyRecord
    {
        public int ID;
        public float x, y, z;
        public float qx, qy, qz, qw;
        public int nMarkers;
        public float* Markers;
        public int* MarkerIdArray;
        public float* MarkerSizeArray;
        public float MeanError;
    }

    // kinlume_skeleton_sample
    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct SkeletonRecord
    {
        public int ID;
        public int nRigidBodies;
        public RigidBodyRecord* RigidBodies;
    }

    // kinlume_labeled_marker
    [StructLayout(LayoutKind.Sequential)]
    internal struct LabeledMarkerRecord
    {
        public int ID;
        public float x, y, z;
        public float size;
    }

    // kinlume_frame: its fixed arrays of records cannot be declared in C#, so
    // its field offsets follow from the records' sizes and the natural
    // alignment that C gives them.
    internal static unsafe class FrameLayout
    {
        internal const int MaxMarkerSets = 200, MaxRigidBodies = 1000, MaxSkeletons = 100, MaxLabeledMarkers = 1000;
        internal const int MaxBodyMarkers = 10;
        static readonly int PointerAlign = IntPtr.Size;

        internal static readonly int iFrame = 0;
        internal static readonly int nMarkerSets = 4;
        internal static readonly int MarkerSets = Align(8, PointerAlign);
        internal static readonly int nOtherMarkers = MarkerSets + MaxMarkerSets * sizeof(MarkerSetRecord);
        internal static readonly int OtherMarkers = Align(nOtherMarkers + 4, PointerAlign);
        internal static readonly int nRigidBodies = OtherMarkers + IntPtr.Size;
        internal static readonly int RigidBodies = Align(nRigidBodies + 4, PointerAlign);
        internal static readonly int nSkeletons = RigidBodies + MaxRigidBodies * sizeof(RigidBodyRecord);
        internal static readonly int Skeletons = Align(nSkeletons + 4, PointerAlign);
        internal static readonly int nMarkers = Skeletons + MaxSkeletons * sizeof(SkeletonRecord);
        internal static readonly int LabeledMarkers = nMarkers + 4;
        internal static readonly int fLatency = LabeledMarkers + MaxLabeledMarkers * sizeof(LabeledMarkerRecord);
        internal static readonly int PackedTimecode = fLatency + 4;
        internal static readonly int Subframe = PackedTimecode + 4;
        internal static readonly int Size = Align(Subframe + 4, PointerAlign);

        static int Align(int offset, int alignment) { return (offset + alignment - 1) / alignment * alignment; }
    }

    // kinlume_data_descriptions and its descriptions.
    internal static class DescriptionLayout
    {
        internal const int NameLength = 256;
        internal const int MaxDescriptions = 200;
        internal const int MaxSkeletonBodies = 200;
        // kinlume_description_entry: int32 type, then the pointer.
        internal static readonly int EntrySize = 2 * IntPtr.Size;
        internal static readonly int Entries = IntPtr.Size;  // after nDescriptions, pointer-aligned
        // kinlume_marker_set_description: Name, nMarkers, MarkerNames.
        internal static readonly int MarkerSetCount = NameLength;
        internal static readonly int MarkerSetNames = NameLength + IntPtr.Size;
        // kinlume_rigid_body_description: Name, ID, parentID, offsets.
        internal const int BodySize = NameLength + 5 * 4;
        // kinlume_skeleton_description: Name, ID, nRigidBodies, RigidBodies.
        internal const int SkeletonBodies = NameLength + 8;
    }
}
