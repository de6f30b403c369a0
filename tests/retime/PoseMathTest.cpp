// The retimer's arithmetic against closed forms: rotations about one axis
// (where a slerp is a linear change of angle), parabolas and cubics.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "retime/PoseMath.h"

namespace kinlume::test {
namespace {

using retime::Dot;
using retime::Extrapolate;
using retime::Hermite;
using retime::Multiply;
using retime::ParabolaSlope;
using retime::Quat;
using retime::Slerp;
using retime::Vec3;

Quat About(double ax, double ay, double az, double degrees) {
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    const double half = degrees * std::numbers::pi / 360;
    return {ax / n * std::sin(half), ay / n * std::sin(half), az / n * std::sin(half), std::cos(half)};
}

Quat Negated(const Quat& q) { return {-q.x, -q.y, -q.z, -q.w}; }

// Equal as rotations: q and -q are the same one.
void ExpectSameRotation(const Quat& got, const Quat& want, double tolerance = 1e-12) {
    const double sign = Dot(got, want) < 0 ? -1 : 1;
    EXPECT_NEAR(sign * got.x, want.x, tolerance);
    EXPECT_NEAR(sign * got.y, want.y, tolerance);
    EXPECT_NEAR(sign * got.z, want.z, tolerance);
    EXPECT_NEAR(sign * got.w, want.w, tolerance);
}

TEST(PoseMath, SlerpTurnsAtAConstantRateAlongTheShorterArc) {
    struct Case {
        double from, to;  // degrees about the axis
        bool negate;      // the second quaternion given with the other sign
        double shortest;  // the turn the slerp must take
    };
    const Case cases[] = {
        {10, 70, false, 60}, {10, 70, true, 60},      // the sign of a quaternion does not choose the arc
        {170, 190, false, 20}, {-10, 10, true, 20},   // through the half turn, and through zero
        {0, 300, false, -60},                         // 300 degrees one way is 60 the other
        {30, 30.0001, false, 0.0001},                 // nearly equal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        const Quat a = About(1, -2, 0.5, c.from);
        Quat b = About(1, -2, 0.5, c.to);
        if (c.negate) b = Negated(b);
        for (double u = 0; u <= 1.0; u += 0.125) {
            ExpectSameRotation(Slerp(a, b, u), About(1, -2, 0.5, c.from + u * c.shortest), 1e-9);
        }
    }
    // Quaternions that are not normalised give the same rotations.
    const Quat a = About(0, 0, 1, 20);
    const Quat b = About(0, 0, 1, 80);
    ExpectSameRotation(Slerp({3 * a.x, 3 * a.y, 3 * a.z, 3 * a.w}, {0.5 * b.x, 0.5 * b.y, 0.5 * b.z, 0.5 * b.w}, 0.25),
                       About(0, 0, 1, 35));
}

TEST(PoseMath, ExtrapolationGoesOnTurningAtTheSameRate) {
    const Quat previous = About(0.3, 1, -0.2, 40);
    const Quat newest = About(0.3, 1, -0.2, 55);
    for (double steps : {0.0, 0.5, 1.0, 1.5, 3.0}) ExpectSameRotation(Extrapolate(previous, newest, steps), About(0.3, 1, -0.2, 55 + 15 * steps));
    // The other sign of the previous quaternion is the same turn of 15 degrees, not 345.
    ExpectSameRotation(Extrapolate(Negated(previous), newest, 1.0), About(0.3, 1, -0.2, 70));
    // A turn about a moving body's own axis composes in the room's axes: n = step * p.
    const Quat base = About(1, 0, 0, 90);
    const Quat step = About(0, 0, 1, 10);
    const Quat turned = Multiply(step, base);
    ExpectSameRotation(Extrapolate(base, turned, 2.0), Multiply(About(0, 0, 1, 30), base));
    // No turn at all.
    ExpectSameRotation(Extrapolate(base, base, 5.0), base);
}

TEST(PoseMath, ParabolaSlopesAndHermiteCurvesAreExactForTheirPolynomials) {
    // p(x) = 2 - 3x + 0.5x^2 in each coordinate, scaled.
    auto p = [](double x) { return Vec3{2 - 3 * x + 0.5 * x * x, -(2 - 3 * x + 0.5 * x * x), 0.25 * x * x}; };
    auto slope = [](double x) { return Vec3{-3 + x, 3 - x, 0.5 * x}; };
    // Unevenly spaced abscissae, the slope at each of them and between.
    const double x0 = -1, x1 = 0.5, x2 = 3;
    for (double at : {x0, x1, x2, 1.7}) {
        const Vec3 got = ParabolaSlope(x0, p(x0), x1, p(x1), x2, p(x2), at);
        EXPECT_NEAR(got.x, slope(at).x, 1e-12);
        EXPECT_NEAR(got.y, slope(at).y, 1e-12);
        EXPECT_NEAR(got.z, slope(at).z, 1e-12);
    }
    // A cubic with its own slopes at the ends is its Hermite curve.
    auto c = [](double x) { return Vec3{x * x * x - x, 2 * x * x, -x}; };
    auto dc = [](double x) { return Vec3{3 * x * x - 1, 4 * x, -1}; };
    const double a = 2, h = 1.5;
    for (double u = 0; u <= 1.0; u += 0.1) {
        const Vec3 got = Hermite(c(a), dc(a), c(a + h), dc(a + h), h, u);
        const Vec3 want = c(a + u * h);
        EXPECT_NEAR(got.x, want.x, 1e-12);
        EXPECT_NEAR(got.y, want.y, 1e-12);
        EXPECT_NEAR(got.z, want.z, 1e-12);
    }
}

}  // namespace
}  // namespace kinlume::test
