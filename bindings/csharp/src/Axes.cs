using System;

namespace Kinlume
{
    // Axis conventions, by where each axis points in the room, whose forward,
    // left and up form a right-handed set (forward x left = up). A server's
    // horizontal axes have no forward of their own: a Y-up server's +Z is
    // taken as forward (so its +X is left), a Z-up server's +X (its +Y left).
    public enum Axes
    {
        YUpRightHanded = 0,  // +X left, +Y up, +Z forward: most servers, and the simulator
        ZUpRightHanded = 1,  // +X forward, +Y left, +Z up: ROS REP 103, Foxglove
        YUpLeftHanded = 2,   // +X right, +Y up, +Z forward: Unity
        ZUpLeftHanded = 3,   // +X forward, +Y right, +Z up: Unreal Engine
    }

    // The up axis of a server's right-handed axes: Y for most servers.
    public enum UpAxis
    {
        Y = 0,
        Z = 1,
    }

    // Coordinates from one convention in another, exactly: a position p
    // becomes M p; a quaternion's vector part becomes det(M) M (qx, qy, qz)
    // and qw stays, which is the same rotation seen in the other axes. From
    // a Y-up server, (x, y, z) becomes (z, x, y) Z-up, (-x, y, z) in Unity.
    public sealed class AxisConversion
    {
        public AxisConversion(Axes to, UpAxis serverUp = UpAxis.Y)
        {
            Check(to, nameof(to));
            From = serverUp == UpAxis.Z ? Axes.ZUpRightHanded : Axes.YUpRightHanded;
            To = to;
        }

        // Between any two conventions.
        public static AxisConversion Between(Axes from, Axes to)
        {
            Check(from, nameof(from));
            return new AxisConversion(to) { From = from };
        }

        public Axes From { get; private set; }
        public Axes To { get; private set; }

        // M, row-major; every entry 0, 1 or -1.
        public float[] Matrix
        {
            get
            {
                var m = new float[9];
                Native.kinlume_axes_matrix((int)From, (int)To, m);
                return m;
            }
        }

        // Whether the handedness changes.
        public bool Mirrors
        {
            get
            {
                float[] m = Matrix;
                float det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                    m[2] * (m[3] * m[7] - m[4] * m[6]);
                return det < 0;
            }
        }

        // In place: (x, y, z) triples.
        public void ConvertPositions(float[] xyz)
        {
            if (xyz == null) throw new ArgumentNullException(nameof(xyz));
            if (xyz.Length % 3 != 0) throw new ArgumentException("positions come in threes (x, y, z)", nameof(xyz));
            Native.kinlume_axes_convert_positions((int)From, (int)To, xyz, xyz.Length / 3);
        }

        // In place: (qx, qy, qz, qw) quadruples.
        public void ConvertOrientations(float[] xyzw)
        {
            if (xyzw == null) throw new ArgumentNullException(nameof(xyzw));
            if (xyzw.Length % 4 != 0) throw new ArgumentException("quaternions come in fours (qx, qy, qz, qw)", nameof(xyzw));
            Native.kinlume_axes_convert_orientations((int)From, (int)To, xyzw, xyzw.Length / 4);
        }

        static void Check(Axes axes, string name)
        {
            if (axes < Axes.YUpRightHanded || axes > Axes.ZUpLeftHanded)
                throw new ArgumentOutOfRangeException(name, "not a Kinlume.Axes value: " + (int)axes);
        }
    }
}
