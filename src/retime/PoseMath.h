// The arithmetic of retiming: vectors and quaternions in double precision,
// the slerp along the shorter arc, cubic Hermite curves with tangents from
// neighbouring samples, and constant-velocity extrapolation of a rotation.
#pragma once

namespace kinlume::retime {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

// (x, y, z, w); w is the scalar part.
struct Quat {
    double x = 0, y = 0, z = 0, w = 1;
};

Vec3 operator+(const Vec3& a, const Vec3& b);
Vec3 operator-(const Vec3& a, const Vec3& b);
Vec3 operator*(double s, const Vec3& v);

double Dot(const Quat& a, const Quat& b);
Quat Multiply(const Quat& a, const Quat& b);
Quat Conjugate(const Quat& q);
// q / |q|; the identity for a zero quaternion.
Quat Normalized(const Quat& q);

// The rotation from a (u = 0) to b (u = 1) along the shorter of the two
// arcs between them; a and b need not be normalised. The result is a unit
// quaternion on a's side of the sphere.
Quat Slerp(const Quat& a, const Quat& b, double u);

// The rotation that turns from `previous` to `newest` in one step (of the
// shorter arc), applied `steps` more times after `newest` (a fraction is a
// fraction of the turn): constant angular velocity.
Quat Extrapolate(const Quat& previous, const Quat& newest, double steps);

// The derivative at `at` of the parabola through (x0, p0), (x1, p1),
// (x2, p2), whose abscissae are distinct.
Vec3 ParabolaSlope(double x0, const Vec3& p0, double x1, const Vec3& p1, double x2, const Vec3& p2, double at);

// The cubic Hermite curve from pa (slope ma) to pb (slope mb) over an
// interval of length h, at the fraction u of it. Slopes are per unit of h.
Vec3 Hermite(const Vec3& pa, const Vec3& ma, const Vec3& pb, const Vec3& mb, double h, double u);

}  // namespace kinlume::retime
