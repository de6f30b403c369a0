// Frames for the retimer's tests: rigid bodies and skeleton segments with
// poses given by the test, fed at arrival times given by the test.
#pragma once

#include <kinlume/KinlumeTypes.h>
#include <kinlume/Retimer.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace kinlume::test {

struct Pose {
    double x = 0, y = 0, z = 0;
    double qx = 0, qy = 0, qz = 0, qw = 1;
};

// The rotation by `angle` radians about the unit axis (ax, ay, az).
inline Pose Turned(double ax, double ay, double az, double angle, double x = 0, double y = 0, double z = 0) {
    const double s = std::sin(angle / 2);
    return {x, y, z, ax * s, ay * s, az * s, std::cos(angle / 2)};
}

// The angle in radians between two orientations (of either sign).
inline double AngleBetween(double ax, double ay, double az, double aw, double bx, double by, double bz, double bw) {
    const double na = std::sqrt(ax * ax + ay * ay + az * az + aw * aw);
    const double nb = std::sqrt(bx * bx + by * by + bz * bz + bw * bw);
    const double dot = std::abs(ax * bx + ay * by + az * bz + aw * bw) / (na * nb);
    return 2 * std::acos(std::min(1.0, dot));
}

inline double AngleBetween(const RetimedPose& got, const Pose& want) {
    return AngleBetween(got.qx, got.qy, got.qz, got.qw, want.qx, want.qy, want.qz, want.qw);
}

inline double Distance(const RetimedPose& got, const Pose& want) {
    return std::sqrt((got.x - want.x) * (got.x - want.x) + (got.y - want.y) * (got.y - want.y) +
                     (got.z - want.z) * (got.z - want.z));
}

// One frame record, reused: `bodies` rigid bodies (IDs 1..) and one
// skeleton (ID 7) of `segments` segments (IDs 1..).
class FrameFiller {
public:
    FrameFiller(int bodies, int segments) : m_Frame(std::make_unique<sFrameOfMocapData>()), m_Segments(segments) {
        m_Frame->nRigidBodies = bodies;
        for (int i = 0; i < bodies; ++i) m_Frame->RigidBodies[i].ID = i + 1;
        if (segments > 0) {
            m_Frame->nSkeletons = 1;
            m_Frame->Skeletons[0].ID = 7;
            m_Frame->Skeletons[0].nRigidBodies = segments;
            m_Frame->Skeletons[0].RigidBodies = m_Segments.data();
            for (int i = 0; i < segments; ++i) m_Segments[i].ID = i + 1;
        }
    }
    FrameFiller(const FrameFiller&) = delete;

    sFrameOfMocapData& Frame() { return *m_Frame; }
    sRigidBodyData& Body(int index) { return m_Frame->RigidBodies[index]; }
    sRigidBodyData& Segment(int index) { return m_Segments[index]; }

    static void Set(sRigidBodyData& body, const Pose& p) {
        body.x = static_cast<float>(p.x);
        body.y = static_cast<float>(p.y);
        body.z = static_cast<float>(p.z);
        body.qx = static_cast<float>(p.qx);
        body.qy = static_cast<float>(p.qy);
        body.qz = static_cast<float>(p.qz);
        body.qw = static_cast<float>(p.qw);
    }
    static void Untrack(sRigidBodyData& body) { body.qx = body.qy = body.qz = body.qw = 0; }

    // Frame `number` with every body and segment at pose(index, number).
    sFrameOfMocapData& Fill(int32_t number, const std::function<Pose(int, int32_t)>& pose) {
        m_Frame->iFrame = number;
        for (int i = 0; i < m_Frame->nRigidBodies; ++i) Set(m_Frame->RigidBodies[i], pose(i, number));
        for (size_t i = 0; i < m_Segments.size(); ++i)
            Set(m_Segments[i], pose(m_Frame->nRigidBodies + static_cast<int>(i), number));
        return *m_Frame;
    }

private:
    std::unique_ptr<sFrameOfMocapData> m_Frame;
    std::vector<sRigidBodyData> m_Segments;
};

}  // namespace kinlume::test
