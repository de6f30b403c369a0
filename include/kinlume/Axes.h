// Kinlume axis conventions and the conversion of frames and model
// definitions from one to another (Kinlume's own, beside KinlumeHelper).
//
// Every convention names which way its three axes point in the room. The
// room has three directions: up, forward and left (forward x left = up, as
// in ROS REP 103). A tracking server's horizontal axes carry no "forward" of
// their own: Kinlume takes a Y-up server's +Z as forward, so that its +X is
// left, and a Z-up server's +X as forward, so that its +Y is left.
//
//   Axes::YUpRightHanded  +X left,    +Y up, +Z forward  what most servers stream (and the simulator)
//   Axes::ZUpRightHanded  +X forward, +Y left, +Z up     ROS REP 103, Foxglove, Blender
//   Axes::YUpLeftHanded   +X right,   +Y up, +Z forward  Unity
//   Axes::ZUpLeftHanded   +X forward, +Y right, +Z up    Unreal Engine
//
// From the server's Y-up axes, a position (x, y, z) becomes (z, x, y) in
// ZUpRightHanded, (-x, y, z) in YUpLeftHanded and (z, -x, y) in
// ZUpLeftHanded. Units stay metres. An orientation is the same rotation of
// the room seen in the other axes: its matrix R becomes M R M^T, M being the
// axis change. As a quaternion (qx, qy, qz, qw) that is
//   (qx, qy, qz) -> det(M) * M (qx, qy, qz),  qw unchanged,
// the vector part turning like a position, and changing sign too when the
// handedness changes (a mirror reverses the sense of every rotation).
//
// The conversion is exact: every component moves to another place, perhaps
// with its sign changed, and nothing is rounded. It allocates nothing.
#pragma once

#include <kinlume/KinlumeExport.h>
#include <kinlume/KinlumeTypes.h>

#include <cstdint>

namespace kinlume {

enum class Axes : int32_t {
    YUpRightHanded = 0,  // +X left, +Y up, +Z forward
    ZUpRightHanded = 1,  // +X forward, +Y left, +Z up (ROS REP 103)
    YUpLeftHanded = 2,   // +X right, +Y up, +Z forward (Unity)
    ZUpLeftHanded = 3,   // +X forward, +Y right, +Z up (Unreal Engine)
};

// The up axis of a tracking server's right-handed axes, as its user knows
// it: Y for most servers (YUpRightHanded), Z for the others (ZUpRightHanded).
enum class UpAxis : int32_t { Y = 0, Z = 1 };

// The server's axes for its up axis.
constexpr Axes ServerAxes(UpAxis up) { return up == UpAxis::Z ? Axes::ZUpRightHanded : Axes::YUpRightHanded; }

class KINLUME_EXPORT AxisConversion {
public:
    // No change (Y-up right-handed to itself).
    AxisConversion();
    AxisConversion(Axes from, Axes to);
    // From a server whose up axis is `serverUp` to `to`.
    AxisConversion(UpAxis serverUp, Axes to);

    Axes From() const { return m_From; }
    Axes To() const { return m_To; }
    // Whether the conversion changes the handedness (a mirror).
    bool Mirrors() const { return m_Sign < 0; }
    // Whether the conversion changes nothing.
    bool IsIdentity() const;

    // The axis change M, row-major: a position p becomes M p. Every entry is
    // 0, 1 or -1.
    void Matrix(float m[9]) const;

    void Position(float& x, float& y, float& z) const;
    void Position(float xyz[3]) const { Position(xyz[0], xyz[1], xyz[2]); }
    void Orientation(float& qx, float& qy, float& qz, float& qw) const;
    void Orientation(float xyzw[4]) const { Orientation(xyzw[0], xyzw[1], xyzw[2], xyzw[3]); }

    // In place: every position and orientation of the frame (marker sets'
    // markers, unidentified markers, rigid bodies with their markers,
    // skeleton segments with theirs, labeled markers). Loops are bounded by
    // the counts and capacities; null arrays are skipped.
    void Frame(sFrameOfMocapData& frame) const;
    // In place: the offsets of every rigid body and skeleton segment.
    void Descriptions(sDataDescriptions& descriptions) const;
    void RigidBody(sRigidBodyData& body) const;

private:
    Axes m_From;
    Axes m_To;
    // A position p becomes p' with p'[i] = m_Scale[i] * p[m_Source[i]].
    int8_t m_Source[3];
    int8_t m_Scale[3];
    int8_t m_Sign;  // det(M): -1 when the handedness changes
};

}  // namespace kinlume
