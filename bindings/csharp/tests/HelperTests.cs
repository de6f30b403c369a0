// The managed helpers against the native ones, and the record layouts the
// binding reads against the library's.
using System;
using System.Runtime.InteropServices;
using System.Text;
using Kinlume;

namespace KinlumeTests
{
    public static class HelperTests
    {
        [DllImport("kinlume")] static extern int kinlume_quat_to_euler(float[] q, int order, out float x, out float y, out float z);
        [DllImport("kinlume")] static extern int kinlume_format_timecode(uint timecode, uint subframe, byte[] text, int size);
        [DllImport("kinlume")] static extern int kinlume_split_timecode(uint timecode, uint subframe, out int h, out int m,
            out int s, out int f, out int sub);
        [DllImport("kinlume")] static extern int kinlume_abi_version();
        [DllImport("kinlume")] static extern IntPtr kinlume_result_text(int result);

        [Case]
        public static void EulerAnglesEqualTheNativeHelperInAll24Orders()
        {
            float[][] quaternions =
            {
                new[] { 0f, 0f, 0f, 1f }, new[] { 0f, 0f, 0f, 0f }, new[] { 0.70710678f, 0f, 0f, 0.70710678f },
                new[] { 0f, 0.70710678f, 0f, 0.70710678f }, new[] { 0f, 0f, 0.70710678f, 0.70710678f },
                new[] { 0.1f, 0.2f, 0.3f, 0.9f }, new[] { 0.2f, 0.4f, 0.6f, 1.8f }, new[] { -0.5f, 0.5f, -0.5f, 0.5f },
                new[] { 0.3f, -0.1f, 0.7f, -0.2f }, new[] { 0.9f, 0.05f, -0.3f, 0.1f },
            };
            var random = new Random(20);
            var all = new System.Collections.Generic.List<float[]>(quaternions);
            for (int i = 0; i < 100; ++i)
                all.Add(new[] { (float)(random.NextDouble() * 2 - 1), (float)(random.NextDouble() * 2 - 1),
                    (float)(random.NextDouble() * 2 - 1), (float)(random.NextDouble() * 2 - 1) });
            int orders = 0;
            foreach (EulerOrder order in Enum.GetValues(typeof(EulerOrder)))
            {
                ++orders;
                foreach (float[] q in all)
                {
                    Check.Equal(0, kinlume_quat_to_euler(q, (int)order, out float x, out float y, out float z), "native");
                    EulerAngles angles = Euler.QuatToEuler(q[0], q[1], q[2], q[3], order);
                    float a = angles.First, b = angles.Second, c = angles.Third;
                    Check.True(a == x && b == y && c == z,
                        order + " of (" + string.Join(", ", q) + "): " + a + " " + b + " " + c + ", native " + x + " " + y + " " + z);
                }
            }
            Check.Equal(24, orders, "orders");
            Check.Equal(23, (int)EulerOrder.ZYZr, "the last order's value");
            Check.Equal(12, (int)EulerOrder.ZYXr, "the first rotating order's value");
            Check.Throws<ArgumentOutOfRangeException>(() => Euler.QuatToEuler(0, 0, 0, 1, (EulerOrder)24), "order 24");
        }

        [Case]
        public static void TimecodesEqualTheNativeHelper()
        {
            uint[][] cases =
            {
                new uint[] { 0, 0 }, new uint[] { 0x0A3B3B1D, 1 }, new uint[] { 0x01020304, 0 },
                new uint[] { 0xFFFFFFFF, 0x80000000 }, new uint[] { 0x64000000, 12345 }, new uint[] { 0x00000909, 9 },
                new uint[] { 0xFFFFFFFF, 0xFFFFFFFF },
            };
            foreach (uint[] c in cases)
            {
                var text = new byte[28];
                Check.Equal(0, kinlume_format_timecode(c[0], c[1], text, text.Length), "native format");
                string native = Encoding.ASCII.GetString(text, 0, Array.IndexOf(text, (byte)0));
                Check.Equal(native, Timecode.Format(c[0], c[1]), "format of " + c[0].ToString("X8"));
                kinlume_split_timecode(c[0], c[1], out int h, out int m, out int s, out int f, out int sub);
                var t = new Timecode(c[0], c[1]);
                Check.True(t.Hours == h && t.Minutes == m && t.Seconds == s && t.Frames == f && t.Subframe == (uint)sub,
                    "split of " + c[0].ToString("X8"));
            }
            Check.Equal("10:59:59:29.1", Timecode.Format(0x0A3B3B1D, 1), "a known text");
            // The subframe is unsigned, its highest bit included.
            Check.Equal("255:255:255:255.4294967295", Timecode.Format(0xFFFFFFFF, 0xFFFFFFFF), "the widest text");
            Check.Equal(4294967295u, new Timecode(0, 0xFFFFFFFF).Subframe, "Subframe");
        }

        [Case]
        public static void ResultTextsAreTheLibrarys()
        {
            foreach (int code in new[] { -3, -2, -1, 0, 1, 2, 3, 4, 5, 100, int.MinValue, int.MaxValue })
            {
                string native = Marshal.PtrToStringAnsi(kinlume_result_text(code));
                Check.True(!string.IsNullOrEmpty(native), "a text for " + code);
                Check.Equal(native, KinlumeException.ResultText((Result)code), "text of " + code);
                var e = new KinlumeException("what failed", (Result)code);
                Check.Equal("what failed: result " + code + " (" + native + ")", e.Message, "message of " + code);
            }
            var request = new RequestException("Ping", Result.NotRecognized);
            Check.Equal("request \"Ping\" refused: result 4 (" + KinlumeException.ResultText(Result.NotRecognized) + ")",
                request.Message, "a refused request's message");
        }

        [Case]
        public static void TheBindingReadsTheLibrarysLayouts()
        {
            Check.Equal(1, kinlume_abi_version(), "the library's C interface version");
            Layout("kinlume_frame", "iFrame", FrameLayout.iFrame);
            Layout("kinlume_frame", "nMarkerSets", FrameLayout.nMarkerSets);
            Layout("kinlume_frame", "MarkerSets", FrameLayout.MarkerSets);
            Layout("kinlume_frame", "nOtherMarkers", FrameLayout.nOtherMarkers);
            Layout("kinlume_frame", "OtherMarkers", FrameLayout.OtherMarkers);
            Layout("kinlume_frame", "nRigidBodies", FrameLayout.nRigidBodies);
            Layout("kinlume_frame", "RigidBodies", FrameLayout.RigidBodies);
            Layout("kinlume_frame", "nSkeletons", FrameLayout.nSkeletons);
            Layout("kinlume_frame", "Skeletons", FrameLayout.Skeletons);
            Layout("kinlume_frame", "nMarkers", FrameLayout.nMarkers);
            Layout("kinlume_frame", "LabeledMarkers", FrameLayout.LabeledMarkers);
            Layout("kinlume_frame", "fLatency", FrameLayout.fLatency);
            Layout("kinlume_frame", "PackedTimecode", FrameLayout.PackedTimecode);
            Layout("kinlume_frame", "Subframe", FrameLayout.Subframe);
            Check.Equal(TestSim.testsim_native_size("kinlume_frame"), (long)FrameLayout.Size, "frame size");
            Record<MarkerSetRecord>("kinlume_marker_set_data", "MarkerSetName", "nMarkers", "Markers");
            Record<RigidBodyRecord>("kinlume_rigid_body_data", "ID", "x", "y", "z", "qx", "qy", "qz", "qw", "nMarkers",
                "Markers", "MarkerIdArray", "MarkerSizeArray", "MeanError");
            Record<SkeletonRecord>("kinlume_skeleton_sample", "ID", "nRigidBodies", "RigidBodies");
            Record<LabeledMarkerRecord>("kinlume_labeled_marker", "ID", "x", "y", "z", "size");
            Record<ServerRecord>("kinlume_server_description", "HostPresent", "HostComputerName", "HostComputerAddress",
                "HostApp", "HostAppVersion", "KinlumeVersion");
            Record<ArrivalRecord>("kinlume_frame_arrival", "utcNs", "monotonicNs", "source", "reserved");
            Layout("kinlume_data_descriptions", "Descriptions", DescriptionLayout.Entries);
            Check.Equal(TestSim.testsim_native_size("kinlume_description_entry"), (long)DescriptionLayout.EntrySize, "entry size");
            Layout("kinlume_marker_set_description", "nMarkers", DescriptionLayout.MarkerSetCount);
            Layout("kinlume_marker_set_description", "MarkerNames", DescriptionLayout.MarkerSetNames);
            Check.Equal(TestSim.testsim_native_size("kinlume_rigid_body_description"), (long)DescriptionLayout.BodySize, "body size");
            Layout("kinlume_skeleton_description", "RigidBodies", DescriptionLayout.SkeletonBodies);
            Layout("kinlume_skeleton_description", "nRigidBodies", DescriptionLayout.NameLength + 4);
        }

        static void Layout(string record, string field, int offset)
        {
            Check.Equal(TestSim.testsim_native_offset(record, field), (long)offset, record + "." + field);
        }

        static void Record<T>(string record, params string[] fields) where T : struct
        {
            Check.Equal(TestSim.testsim_native_size(record), (long)Marshal.SizeOf(typeof(T)), "size of " + record);
            foreach (string field in fields) Layout(record, field, (int)Marshal.OffsetOf(typeof(T), field));
        }
    }
}
