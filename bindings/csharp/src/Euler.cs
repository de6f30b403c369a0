using System;

namespace Kinlume
{
    // Axis orders: s = static axes, r = rotating axes (the values of the C
    // interface's KINLUME_EULER_ constants).
    public enum EulerOrder
    {
        XYZs = 0, XYXs = 1, XZYs = 2, XZXs = 3, YZXs = 4, YZYs = 5, YXZs = 6, YXYs = 7,
        ZXYs = 8, ZXZs = 9, ZYXs = 10, ZYZs = 11, ZYXr = 12, XYXr = 13, YZXr = 14, XZXr = 15,
        XZYr = 16, YZYr = 17, ZXYr = 18, YXYr = 19, YXZr = 20, ZXZr = 21, XYZr = 22, ZYZr = 23,
    }

    // Three angles in radians, in the order's axis sequence.
    public struct EulerAngles
    {
        public EulerAngles(float first, float second, float third)
        {
            First = first;
            Second = second;
            Third = third;
        }

        public float First { get; }
        public float Second { get; }
        public float Third { get; }

        public void Deconstruct(out float first, out float second, out float third)
        {
            first = First;
            second = Second;
            third = Third;
        }
    }

    // Quaternion to Euler angles in managed code, step for step as the
    // native helper computes them (Ken Shoemake, Graphics Gems IV), in double
    // precision, so that the two agree.
    public static class Euler
    {
        const double Epsilon = 1.9073486328125e-6;  // 2^-19
        static readonly int[] NextAxis = { 1, 2, 0, 1 };
        static readonly int[] SafeAxis = { 0, 1, 2, 0 };

        public static unsafe EulerAngles QuatToEuler(float qx, float qy, float qz, float qw, EulerOrder order)
        {
            int value = (int)order;
            if (value < 0 || value > 23) throw new ArgumentOutOfRangeException(nameof(order));
            // The 12 static orders first, then the 12 rotating ones.
            int code = value < 12 ? 2 * value : 2 * value - 23;
            bool rotating = (code & 1) != 0;
            bool repeated = ((code >> 1) & 1) != 0;
            int parity = (code >> 2) & 1;
            int i = SafeAxis[(code >> 3) & 3];
            int j = NextAxis[i + parity];
            int k = NextAxis[i + 1 - parity];

            double x = qx, y = qy, z = qz, w = qw;
            double n = x * x + y * y + z * z + w * w;
            double s = n > 0 ? 2.0 / n : 0;
            double xs = x * s, ys = y * s, zs = z * s;
            double wx = w * xs, wy = w * ys, wz = w * zs;
            double xx = x * xs, xy = x * ys, xz = x * zs;
            double yy = y * ys, yz = y * zs, zz = z * zs;
            // The rotation matrix, row by row, on the stack: a call allocates nothing.
            double* m = stackalloc double[9];
            m[0] = 1 - (yy + zz); m[1] = xy - wz; m[2] = xz + wy;
            m[3] = xy + wz; m[4] = 1 - (xx + zz); m[5] = yz - wx;
            m[6] = xz - wy; m[7] = yz + wx; m[8] = 1 - (xx + yy);

            double a, b, c;
            if (repeated)
            {
                double sy = Math.Sqrt(m[3 * i + j] * m[3 * i + j] + m[3 * i + k] * m[3 * i + k]);
                if (sy > Epsilon)
                {
                    a = Math.Atan2(m[3 * i + j], m[3 * i + k]);
                    b = Math.Atan2(sy, m[3 * i + i]);
                    c = Math.Atan2(m[3 * j + i], -m[3 * k + i]);
                }
                else
                {
                    a = Math.Atan2(-m[3 * j + k], m[3 * j + j]);
                    b = Math.Atan2(sy, m[3 * i + i]);
                    c = 0;
                }
            }
            else
            {
                double cy = Math.Sqrt(m[3 * i + i] * m[3 * i + i] + m[3 * j + i] * m[3 * j + i]);
                if (cy > Epsilon)
                {
                    a = Math.Atan2(m[3 * k + j], m[3 * k + k]);
                    b = Math.Atan2(-m[3 * k + i], cy);
                    c = Math.Atan2(m[3 * j + i], m[3 * i + i]);
                }
                else
                {
                    a = Math.Atan2(-m[3 * j + k], m[3 * j + j]);
                    b = Math.Atan2(-m[3 * k + i], cy);
                    c = 0;
                }
            }
            if (parity != 0)
            {
                a = -a;
                b = -b;
                c = -c;
            }
            if (rotating)
            {
                double t = a;
                a = c;
                c = t;
            }
            return new EulerAngles((float)a, (float)b, (float)c);
        }
    }
}
