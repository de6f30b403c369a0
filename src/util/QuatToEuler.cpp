// Quaternion to Euler angles in any of the 24 axis orders, after Ken
// Shoemake's Euler angle conversion (Graphics Gems IV, 1994).
#include <kinlume/KinlumeHelper.h>

#include <cmath>

namespace kinlume {
namespace {

// Threshold below which the middle rotation is treated as degenerate
// (gimbal lock): 2^-19, sixteen times the single-precision epsilon.
constexpr double kEpsilon = 1.9073486328125e-6;

constexpr int kNextAxis[4] = {1, 2, 0, 1};
constexpr int kSafeAxis[4] = {0, 1, 2, 0};

// Packed order code, from the most significant field: inner axis (2 bits),
// parity, repetition, frame (lowest bit).
struct OrderCode {
    int i, j, k;
    bool oddParity;
    bool repeated;
    bool rotatingFrame;
};

OrderCode Unpack(int code) {
    OrderCode order{};
    order.rotatingFrame = (code & 1) != 0;
    order.repeated = ((code >> 1) & 1) != 0;
    const int parity = (code >> 2) & 1;
    order.oddParity = parity != 0;
    order.i = kSafeAxis[(code >> 3) & 3];
    order.j = kNextAxis[order.i + parity];
    order.k = kNextAxis[order.i + 1 - parity];
    return order;
}

// KINEulerOrder lists the 12 static orders first (code = 2 * value) and then
// the 12 rotating ones (code = 2 * value - 23); a rotating order shares its
// code with the static order of the reversed axis letters but for the frame bit.
int OrderCodeOf(int order) { return order < 12 ? 2 * order : 2 * order - 23; }

}  // namespace

void KinlumeHelper::QuatToEuler(const float* quaternion, int order, float& first, float& second,
                                float& third) {
    if (quaternion == nullptr || order < 0 || order > 23) {
        first = second = third = 0.0f;
        return;
    }
    const OrderCode code = Unpack(OrderCodeOf(order));

    const double x = quaternion[0];
    const double y = quaternion[1];
    const double z = quaternion[2];
    const double w = quaternion[3];

    // Rotation matrix of the (possibly unnormalised) quaternion; the zero
    // quaternion gives the identity.
    const double n = x * x + y * y + z * z + w * w;
    const double s = n > 0.0 ? 2.0 / n : 0.0;
    const double xs = x * s, ys = y * s, zs = z * s;
    const double wx = w * xs, wy = w * ys, wz = w * zs;
    const double xx = x * xs, xy = x * ys, xz = x * zs;
    const double yy = y * ys, yz = y * zs, zz = z * zs;
    const double m[3][3] = {
        {1.0 - (yy + zz), xy - wz, xz + wy},
        {xy + wz, 1.0 - (xx + zz), yz - wx},
        {xz - wy, yz + wx, 1.0 - (xx + yy)},
    };

    const int i = code.i, j = code.j, k = code.k;
    double a, b, c;
    if (code.repeated) {
        const double sy = std::sqrt(m[i][j] * m[i][j] + m[i][k] * m[i][k]);
        if (sy > kEpsilon) {
            a = std::atan2(m[i][j], m[i][k]);
            b = std::atan2(sy, m[i][i]);
            c = std::atan2(m[j][i], -m[k][i]);
        } else {
            a = std::atan2(-m[j][k], m[j][j]);
            b = std::atan2(sy, m[i][i]);
            c = 0.0;
        }
    } else {
        const double cy = std::sqrt(m[i][i] * m[i][i] + m[j][i] * m[j][i]);
        if (cy > kEpsilon) {
            a = std::atan2(m[k][j], m[k][k]);
            b = std::atan2(-m[k][i], cy);
            c = std::atan2(m[j][i], m[i][i]);
        } else {
            a = std::atan2(-m[j][k], m[j][j]);
            b = std::atan2(-m[k][i], cy);
            c = 0.0;
        }
    }
    if (code.oddParity) {
        a = -a;
        b = -b;
        c = -c;
    }
    if (code.rotatingFrame) {
        const double swap = a;
        a = c;
        c = swap;
    }

    first = static_cast<float>(a);
    second = static_cast<float>(b);
    third = static_cast<float>(c);
}

}  // namespace kinlume
