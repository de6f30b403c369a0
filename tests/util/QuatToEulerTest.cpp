#include <kinlume/KinlumeHelper.h>
#include <kinlume/KinlumeObjects.h>

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <numbers>
#include <random>
#include <string>

namespace kinlume::test {
namespace {

using KinlumeML::KIN_XYZs;
using KinlumeML::KIN_ZYXr;

using Matrix = std::array<std::array<double, 3>, 3>;
using Quaternion = std::array<double, 4>;  // x, y, z, w

constexpr float kHalfPi = 1.5707964f;

// The axis letters and the frame of every KINEulerOrder value, written out
// from the member names: the check below never looks at order codes.
constexpr const char* kOrderNames[24] = {
    "XYZs", "XYXs", "XZYs", "XZXs", "YZXs", "YZYs", "YXZs", "YXYs", "ZXYs", "ZXZs", "ZYXs", "ZYZs",
    "ZYXr", "XYXr", "YZXr", "XZXr", "XZYr", "YZYr", "ZXYr", "YXYr", "YXZr", "ZXZr", "XYZr", "ZYZr",
};

int AxisIndex(char letter) { return letter - 'X'; }

Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            for (int k = 0; k < 3; ++k) r[row][col] += a[row][k] * b[k][col];
    return r;
}

// Rotation by angle about one coordinate axis (column vectors).
Matrix AxisRotation(int axis, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    Matrix r{};
    r[axis][axis] = 1.0;
    r[u][u] = c;
    r[u][v] = -s;
    r[v][u] = s;
    r[v][v] = c;
    return r;
}

// Each angle belongs to the axis letter in its position. Static axes: the
// first rotation is applied first, about the fixed axes, so it stands on the
// right. Rotating axes: each rotation turns about the already rotated axes,
// so the first stands on the left.
Matrix RebuildFromAngles(const char* name, const float angles[3]) {
    const bool rotating = name[3] == 'r';
    Matrix r = AxisRotation(0, 0.0);
    for (int n = 0; n < 3; ++n) {
        Matrix step = AxisRotation(AxisIndex(name[n]), angles[n]);
        r = rotating ? Multiply(r, step) : Multiply(step, r);
    }
    return r;
}

Matrix MatrixOf(const Quaternion& q) {
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const double x = q[0] / norm, y = q[1] / norm, z = q[2] / norm, w = q[3] / norm;
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
             {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
             {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

Quaternion Product(const Quaternion& a, const Quaternion& b) {
    return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
            a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
            a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

// The quaternion of the same composition RebuildFromAngles makes.
Quaternion QuaternionFromAngles(const char* name, const double angles[3]) {
    const bool rotating = name[3] == 'r';
    Quaternion q{0, 0, 0, 1};
    for (int n = 0; n < 3; ++n) {
        Quaternion step{0, 0, 0, std::cos(angles[n] / 2)};
        step[AxisIndex(name[n])] = std::sin(angles[n] / 2);
        q = rotating ? Product(q, step) : Product(step, q);
    }
    return q;
}

double MaxDifference(const Matrix& a, const Matrix& b) {
    double worst = 0.0;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) worst = std::max(worst, std::fabs(a[row][col] - b[row][col]));
    return worst;
}

struct Angles {
    float v[3];
};

Angles Convert(const float q[4], int order) {
    Angles a{{-99.0f, -99.0f, -99.0f}};
    KinlumeHelper::QuatToEuler(q, order, a.v[0], a.v[1], a.v[2]);
    return a;
}

TEST(QuatToEuler, OrderNamesMatchTheEnumeration) {
    // Guards the name table above against a slip: member i has value i.
    using namespace KinlumeML;
    const KINEulerOrder members[24] = {
        KIN_XYZs, KIN_XYXs, KIN_XZYs, KIN_XZXs, KIN_YZXs, KIN_YZYs, KIN_YXZs, KIN_YXYs,
        KIN_ZXYs, KIN_ZXZs, KIN_ZYXs, KIN_ZYZs, KIN_ZYXr, KIN_XYXr, KIN_YZXr, KIN_XZXr,
        KIN_XZYr, KIN_YZYr, KIN_ZXYr, KIN_YXYr, KIN_YXZr, KIN_ZXZr, KIN_XYZr, KIN_ZYZr,
    };
    for (int i = 0; i < 24; ++i) EXPECT_EQ(static_cast<int>(members[i]), i) << kOrderNames[i];
}

// For every order, the three angles put back together about the order's axes
// give the quaternion's rotation again.
TEST(QuatToEuler, EveryOrderRebuildsRandomRotations) {
    std::mt19937 random(20261222);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (int sample = 0; sample < 400; ++sample) {
        Quaternion q{normal(random), normal(random), normal(random), normal(random)};
        const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (double& part : q) part /= norm;
        const float input[4] = {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]),
                                static_cast<float>(q[3])};
        const Matrix expected = MatrixOf({input[0], input[1], input[2], input[3]});
        for (int order = 0; order < 24; ++order) {
            const Angles a = Convert(input, order);
            const double difference = MaxDifference(RebuildFromAngles(kOrderNames[order], a.v), expected);
            ASSERT_LT(difference, 1e-5) << kOrderNames[order] << " sample " << sample;
            for (float angle : a.v) ASSERT_LE(std::fabs(angle), static_cast<float>(std::numbers::pi)) << kOrderNames[order];
        }
    }
}

// Middle angles at the gimbal lock of each order (±pi/2 without repetition,
// 0 or pi with it): the degenerate branch still rebuilds the rotation, and
// the angle it gives up is exactly 0.
TEST(QuatToEuler, EveryOrderHandlesGimbalLock) {
    for (int order = 0; order < 24; ++order) {
        const char* name = kOrderNames[order];
        const bool repeated = name[0] == name[2];
        const double middles[2] = {repeated ? 0.0 : std::numbers::pi / 2, repeated ? std::numbers::pi : -std::numbers::pi / 2};
        for (double middle : middles) {
            const double angles[3] = {0.4, middle, -0.7};
            const Quaternion q = QuaternionFromAngles(name, angles);
            const float input[4] = {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]),
                                    static_cast<float>(q[3])};
            const Angles a = Convert(input, order);
            const Matrix expected = MatrixOf({input[0], input[1], input[2], input[3]});
            EXPECT_LT(MaxDifference(RebuildFromAngles(name, a.v), expected), 1e-5) << name << " " << middle;
            // Static axes give up the last angle, rotating axes the first.
            EXPECT_EQ(a.v[name[3] == 'r' ? 0 : 2], 0.0f) << name << " " << middle;
        }
    }
}

TEST(QuatToEuler, IdentityAndZeroGiveZeroForEveryOrder) {
    const float identity[4] = {0, 0, 0, 1};
    const float zero[4] = {0, 0, 0, 0};
    for (int order = 0; order < 24; ++order) {
        for (const float* q : {identity, zero}) {
            const Angles a = Convert(q, order);
            for (float angle : a.v) EXPECT_EQ(angle, 0.0f) << kOrderNames[order];  // -0 compares equal
        }
    }
}

TEST(QuatToEuler, KnownRotations) {
    struct Case {
        float q[4];
        int order;
        float first, second, third;
        float tolerance;
    };
    const Case cases[] = {
        {{0.70710678f, 0, 0, 0.70710678f}, KIN_XYZs, kHalfPi, 0, 0, 0},
        {{0.70710678f, 0, 0, 0.70710678f}, KIN_ZYXr, 0, 0, kHalfPi, 0},
        {{0, 0.70710678f, 0, 0.70710678f}, KIN_XYZs, 0, kHalfPi, 0, 0},
        {{0.1f, 0.2f, 0.3f, 0.9f}, KIN_XYZs, 0.339293f, 0.321289f, 0.699000f, 2e-6f},
        {{0.1f, 0.2f, 0.3f, 0.9f}, KIN_ZYXr, 0.699000f, 0.321289f, 0.339293f, 2e-6f},
        {{0.2f, 0.4f, 0.6f, 1.8f}, KIN_XYZs, 0.339293f, 0.321289f, 0.699000f, 2e-6f},
    };
    for (const Case& c : cases) {
        const Angles a = Convert(c.q, c.order);
        const float expected[3] = {c.first, c.second, c.third};
        for (int n = 0; n < 3; ++n) {
            if (c.tolerance == 0)
                EXPECT_FLOAT_EQ(a.v[n], expected[n]) << kOrderNames[c.order] << " angle " << n;
            else
                EXPECT_NEAR(a.v[n], expected[n], c.tolerance) << kOrderNames[c.order] << " angle " << n;
        }
    }
    // The degenerate case about Y sets the third angle to exactly zero.
    const float aboutY[4] = {0, 0.70710678f, 0, 0.70710678f};
    EXPECT_EQ(Convert(aboutY, KIN_XYZs).v[2], 0.0f);
}

TEST(QuatToEuler, ScaleDoesNotMatter) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> part(-1.0f, 1.0f);
    for (int sample = 0; sample < 50; ++sample) {
        const float q[4] = {part(random), part(random), part(random), part(random)};
        for (float scale : {2.0f, 0.001f, 1000.0f}) {
            const float scaled[4] = {q[0] * scale, q[1] * scale, q[2] * scale, q[3] * scale};
            for (int order = 0; order < 24; ++order) {
                const Angles a = Convert(q, order);
                const Angles b = Convert(scaled, order);
                for (int n = 0; n < 3; ++n)
                    EXPECT_NEAR(a.v[n], b.v[n], 1e-5f) << kOrderNames[order] << " scale " << scale;
            }
        }
    }
}

TEST(QuatToEuler, OrderOutsideTheRangeGivesZeros) {
    const float q[4] = {0.1f, 0.2f, 0.3f, 0.9f};
    for (int order : {-1, 24, 25, 1000, INT_MIN, INT_MAX}) {
        const Angles a = Convert(q, order);
        for (float angle : a.v) EXPECT_EQ(angle, 0.0f) << order;
    }
}

}  // namespace
}  // namespace kinlume::test
