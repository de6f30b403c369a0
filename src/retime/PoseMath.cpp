#include "retime/PoseMath.h"

#include <cmath>

namespace kinlume::retime {

Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(double s, const Vec3& v) { return {s * v.x, s * v.y, s * v.z}; }

double Dot(const Quat& a, const Quat& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

Quat Multiply(const Quat& a, const Quat& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Quat Conjugate(const Quat& q) { return {-q.x, -q.y, -q.z, q.w}; }

Quat Normalized(const Quat& q) {
    const double n = std::sqrt(Dot(q, q));
    if (!(n > 0)) return {};
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

Quat Slerp(const Quat& a, const Quat& b, double u) {
    const Quat p = Normalized(a);
    Quat q = Normalized(b);
    double cosine = Dot(p, q);
    // q and -q are one rotation: the one nearer p gives the shorter arc.
    if (cosine < 0) {
        q = {-q.x, -q.y, -q.z, -q.w};
        cosine = -cosine;
    }
    double wp;
    double wq;
    if (cosine > 0.9999) {
        // Nearly equal: the chord is the arc, and sin(angle) would divide by ~0.
        wp = 1 - u;
        wq = u;
    } else {
        const double angle = std::acos(cosine);
        const double sine = std::sin(angle);
        wp = std::sin((1 - u) * angle) / sine;
        wq = std::sin(u * angle) / sine;
    }
    return Normalized({wp * p.x + wq * q.x, wp * p.y + wq * q.y, wp * p.z + wq * q.z, wp * p.w + wq * q.w});
}

Quat Extrapolate(const Quat& previous, const Quat& newest, double steps) {
    const Quat n = Normalized(newest);
    Quat p = Normalized(previous);
    if (Dot(p, n) < 0) p = {-p.x, -p.y, -p.z, -p.w};
    // The step as an axis and an angle, in the room's axes: n = step * p.
    const Quat step = Multiply(n, Conjugate(p));
    const double s = std::sqrt(step.x * step.x + step.y * step.y + step.z * step.z);
    if (s < 1e-12) return n;
    const double half = std::atan2(s, step.w) * steps;
    const double k = std::sin(half) / s;
    return Normalized(Multiply({step.x * k, step.y * k, step.z * k, std::cos(half)}, n));
}

Vec3 ParabolaSlope(double x0, const Vec3& p0, double x1, const Vec3& p1, double x2, const Vec3& p2, double at) {
    // Derivative of the Lagrange form of the parabola.
    const double w0 = ((at - x1) + (at - x2)) / ((x0 - x1) * (x0 - x2));
    const double w1 = ((at - x0) + (at - x2)) / ((x1 - x0) * (x1 - x2));
    const double w2 = ((at - x0) + (at - x1)) / ((x2 - x0) * (x2 - x1));
    return w0 * p0 + w1 * p1 + w2 * p2;
}

Vec3 Hermite(const Vec3& pa, const Vec3& ma, const Vec3& pb, const Vec3& mb, double h, double u) {
    const double u2 = u * u;
    const double u3 = u2 * u;
    const double h00 = 2 * u3 - 3 * u2 + 1;
    const double h10 = u3 - 2 * u2 + u;
    const double h01 = -2 * u3 + 3 * u2;
    const double h11 = u3 - u2;
    return h00 * pa + (h10 * h) * ma + h01 * pb + (h11 * h) * mb;
}

}  // namespace kinlume::retime
