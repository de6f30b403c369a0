// The axis conversion against matrices built here from the documented axis
// directions, a client converting what the simulator streams, and the
// retimer attached to a client: poses at frame times are the frames.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Threading;
using Kinlume;

namespace KinlumeTests
{
    public static class RetimerAxesTests
    {
        static readonly TimeSpan Patience = TimeSpan.FromSeconds(20);

        // +X, +Y, +Z of each convention in the room's (forward, left, up).
        static readonly double[][][] RoomAxes =
        {
            new[] { new double[] { 0, 1, 0 }, new double[] { 0, 0, 1 }, new double[] { 1, 0, 0 } },
            new[] { new double[] { 1, 0, 0 }, new double[] { 0, 1, 0 }, new double[] { 0, 0, 1 } },
            new[] { new double[] { 0, -1, 0 }, new double[] { 0, 0, 1 }, new double[] { 1, 0, 0 } },
            new[] { new double[] { 1, 0, 0 }, new double[] { 0, -1, 0 }, new double[] { 0, 0, 1 } },
        };

        static double[,] Change(Axes from, Axes to)
        {
            var m = new double[3, 3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    for (int k = 0; k < 3; ++k) m[i, j] += RoomAxes[(int)to][i][k] * RoomAxes[(int)from][j][k];
            return m;
        }

        static double[,] Rotation(double x, double y, double z, double w)
        {
            return new[,]
            {
                { 1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w) },
                { 2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w) },
                { 2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y) },
            };
        }

        [Case]
        public static void ConversionsFollowTheMatricesForEveryPair()
        {
            var random = new Random(9);
            foreach (Axes from in Enum.GetValues(typeof(Axes)))
            {
                foreach (Axes to in Enum.GetValues(typeof(Axes)))
                {
                    string pair = from + " to " + to;
                    AxisConversion conversion = AxisConversion.Between(from, to);
                    double[,] m = Change(from, to);
                    float[] matrix = conversion.Matrix;
                    for (int i = 0; i < 9; ++i) Check.Equal((float)m[i / 3, i % 3], matrix[i], pair + " entry " + i);
                    for (int trial = 0; trial < 30; ++trial)
                    {
                        var p = new float[6];
                        for (int i = 0; i < 6; ++i) p[i] = (float)(random.NextDouble() * 10 - 5);
                        float[] before = (float[])p.Clone();
                        conversion.ConvertPositions(p);
                        for (int k = 0; k < 2; ++k)
                            for (int i = 0; i < 3; ++i)
                            {
                                double v = 0;
                                for (int j = 0; j < 3; ++j) v += m[i, j] * before[3 * k + j];
                                Check.Equal((float)v, p[3 * k + i], pair + " position");
                            }
                        var q = new float[4];
                        for (int i = 0; i < 4; ++i) q[i] = (float)(random.NextDouble() * 2 - 1);
                        float n = (float)Math.Sqrt(q.Sum(c => c * c));
                        for (int i = 0; i < 4; ++i) q[i] /= n;
                        double[,] r = Rotation(q[0], q[1], q[2], q[3]);
                        float w = q[3];
                        conversion.ConvertOrientations(q);
                        Check.Equal(w, q[3], pair + " qw");
                        double[,] got = Rotation(q[0], q[1], q[2], q[3]);
                        for (int i = 0; i < 3; ++i)
                            for (int j = 0; j < 3; ++j)
                            {
                                double want = 0;  // (M R M^T)[i, j]
                                for (int a = 0; a < 3; ++a)
                                    for (int b = 0; b < 3; ++b) want += m[i, a] * r[a, b] * m[j, b];
                                Check.True(Math.Abs(got[i, j] - want) < 1e-6, pair + " rotation " + i + "," + j);
                            }
                    }
                    Check.Equal(from != to && ((int)from < 2) != ((int)to < 2), conversion.Mirrors, pair + " mirrors");
                }
            }
            var zUp = new AxisConversion(Axes.ZUpRightHanded);
            var point = new float[] { 1, 2, 3 };
            zUp.ConvertPositions(point);
            Check.True(point.SequenceEqual(new float[] { 3, 1, 2 }), "a Y-up server's (1, 2, 3) Z-up: " + string.Join(" ", point));
            Check.Throws<ArgumentException>(() => zUp.ConvertPositions(new float[4]), "positions in fours");
            Check.Throws<ArgumentOutOfRangeException>(() => AxisConversion.Between((Axes)4, Axes.YUpRightHanded), "axes 4");
        }

        static Client Connect(TestSim sim)
        {
            return new Client(server: "127.0.0.1", local: "127.0.0.1", unicast: true, commandPort: sim.Port, dataPort: 0);
        }

        static double Value(List<FieldValue> fields, string name) { return fields.First(f => f.Name == name).Value; }

        [Case]
        public static void AClientHandsOutFramesAndModelsInItsAxes()
        {
            using (var sim = new TestSim(240))
            using (var client = Connect(sim))
            {
                Frame first = null;
                var arrived = new ManualResetEventSlim();
                client.Axes = new AxisConversion(Axes.ZUpRightHanded);
                client.FrameReceived += frame =>
                {
                    if (Interlocked.CompareExchange(ref first, frame, null) == null) arrived.Set();
                };
                Check.True(arrived.Wait(Patience), "a frame");
                List<FieldValue> want = sim.FrameFields(first.FrameNumber);
                for (int i = 0; i < first.RigidBodies.Length; ++i)
                {
                    RigidBody b = first.RigidBodies[i];
                    string at = "RigidBodies[" + i + "].";
                    Check.Equal((float)Value(want, at + "z"), b.X, at + "x");
                    Check.Equal((float)Value(want, at + "x"), b.Y, at + "y");
                    Check.Equal((float)Value(want, at + "y"), b.Z, at + "z");
                    Check.Equal((float)Value(want, at + "qz"), b.Qx, at + "qx");
                    Check.Equal((float)Value(want, at + "qw"), b.Qw, at + "qw");
                }
                RigidBody[] segments = first.Skeletons[0].RigidBodies;
                for (int i = 1; i < segments.Length; ++i)
                    Check.True(segments[i].Z > segments[i - 1].Z + 0.05f, "the skeleton stands along +Z");
                Check.Equal(Axes.ZUpRightHanded, client.Axes.To, "the client's axes");
                client.Axes = null;
                Check.True(client.Axes == null, "back to the server's axes");
            }
        }

        [Case]
        public static void AnAttachedRetimerGivesTheFramesAtTheirTimes()
        {
            using (var sim = new TestSim(240))
            using (var retimer = new Retimer(null, new RetimerOptions { Interpolation = Interpolation.Linear }))
            {
                using (var client = Connect(sim))
                {
                    retimer.Attach(client);
                    var fed = new ManualResetEventSlim();
                    client.FrameReceived += frame => { if (retimer.Clock.Frames >= 40) fed.Set(); };
                    Check.True(fed.Wait(Patience), "40 frames fed");
                    retimer.Detach();
                }
                RetimerClock clock = retimer.Clock;
                Check.True(Math.Abs(clock.PeriodNs - 1e9 / 240) < 0.05e9 / 240, "period " + clock.PeriodNs);
                int frameNumber = clock.NewestFrame - 4;
                long t = clock.NewestFrameNs - (long)Math.Round(4 * clock.PeriodNs);
                Pose[] poses = retimer.PoseAt(t);
                List<FieldValue> want = sim.FrameFields(frameNumber);
                int bodies = (int)Value(want, "nRigidBodies");
                Check.Equal(clock.Bodies, poses.Length, "bodies");
                for (int i = 0; i < poses.Length; ++i)
                {
                    bool segment = i >= bodies;
                    string at = segment ? "Skeletons[0].RigidBodies[" + (i - bodies) + "]." : "RigidBodies[" + i + "].";
                    Check.Equal((int)Value(want, at + "ID"), poses[i].Id, at + "ID");
                    Check.Equal(segment ? (int)Value(want, "Skeletons[0].ID") : -1, poses[i].SkeletonId, at + "skeleton");
                    Check.Equal(PoseState.Interpolated, poses[i].State, at + "state");
                    Check.True(Math.Abs(poses[i].X - Value(want, at + "x")) < 1e-4, at + "x " + poses[i].X);
                    Check.True(Math.Abs(poses[i].Qw - Value(want, at + "qw")) < 1e-4, at + "qw " + poses[i].Qw);
                }
                // Into an array of the caller's: as many as fit, and the count of all.
                var two = new Pose[2];
                Check.Equal(poses.Length, retimer.PoseAt(t, two), "bodies known");
                Check.Equal(poses[1].Id, two[1].Id, "the second body");
                long newest = clock.NewestFrameNs;
                Check.True(retimer.PoseAt(newest + (long)(0.5 * clock.PeriodNs)).All(p => p.State == PoseState.Predicted), "predicted");
                Check.True(retimer.PoseAt(newest + (long)(2 * clock.PeriodNs)).All(p => p.State == PoseState.Held), "held");
                Check.True(Math.Abs(Retimer.Now - StreamTests.MonotonicNs()) < 50000000, "the monotonic clock");
            }
            Check.Throws<ArgumentOutOfRangeException>(() => new Retimer(null, new RetimerOptions { HistoryFrames = 2 }), "history 2");
        }
    }
}
