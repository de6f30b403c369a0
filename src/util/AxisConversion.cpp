// Axis conventions as directions in the room, and the signed permutation
// that takes coordinates from one convention to another.
#include <kinlume/Axes.h>

#include <algorithm>

namespace kinlume {
namespace {

enum Room : int8_t { Forward = 0, Left = 1, Up = 2 };

// Where each axis (X, Y, Z) of a convention points: a room direction and a
// sign (-1 for its opposite: right, backward, down).
struct AxisDirection {
    int8_t room;
    int8_t sign;
};

constexpr AxisDirection kConventions[4][3] = {
    {{Left, 1}, {Up, 1}, {Forward, 1}},      // YUpRightHanded
    {{Forward, 1}, {Left, 1}, {Up, 1}},      // ZUpRightHanded
    {{Left, -1}, {Up, 1}, {Forward, 1}},     // YUpLeftHanded: +X right
    {{Forward, 1}, {Left, -1}, {Up, 1}},     // ZUpLeftHanded: +Y right
};

const AxisDirection* Convention(Axes axes) {
    const int index = static_cast<int>(axes);
    return kConventions[index >= 0 && index < 4 ? index : 0];
}

}  // namespace

AxisConversion::AxisConversion() : AxisConversion(Axes::YUpRightHanded, Axes::YUpRightHanded) {}

AxisConversion::AxisConversion(UpAxis serverUp, Axes to) : AxisConversion(ServerAxes(serverUp), to) {}

AxisConversion::AxisConversion(Axes from, Axes to) : m_From(from), m_To(to) {
    const AxisDirection* a = Convention(from);
    const AxisDirection* b = Convention(to);
    // Axis i of `to` points where axis j of `from` does (or opposite).
    int matrix[3][3] = {};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (a[j].room != b[i].room) continue;
            m_Source[i] = static_cast<int8_t>(j);
            m_Scale[i] = static_cast<int8_t>(a[j].sign * b[i].sign);
            matrix[i][j] = m_Scale[i];
        }
    }
    const int det = matrix[0][0] * (matrix[1][1] * matrix[2][2] - matrix[1][2] * matrix[2][1]) -
                    matrix[0][1] * (matrix[1][0] * matrix[2][2] - matrix[1][2] * matrix[2][0]) +
                    matrix[0][2] * (matrix[1][0] * matrix[2][1] - matrix[1][1] * matrix[2][0]);
    m_Sign = static_cast<int8_t>(det);
}

bool AxisConversion::IsIdentity() const {
    for (int i = 0; i < 3; ++i) {
        if (m_Source[i] != i || m_Scale[i] != 1) return false;
    }
    return true;
}

void AxisConversion::Matrix(float m[9]) const {
    std::fill(m, m + 9, 0.0f);
    for (int i = 0; i < 3; ++i) m[3 * i + m_Source[i]] = m_Scale[i];
}

void AxisConversion::Position(float& x, float& y, float& z) const {
    const float in[3] = {x, y, z};
    // Negation and copying are exact in floating point: nothing is rounded.
    x = m_Scale[0] * in[m_Source[0]];
    y = m_Scale[1] * in[m_Source[1]];
    z = m_Scale[2] * in[m_Source[2]];
}

void AxisConversion::Orientation(float& qx, float& qy, float& qz, float& qw) const {
    Position(qx, qy, qz);
    if (m_Sign < 0) {
        qx = -qx;
        qy = -qy;
        qz = -qz;
    }
    (void)qw;
}

void AxisConversion::RigidBody(sRigidBodyData& body) const {
    Position(body.x, body.y, body.z);
    Orientation(body.qx, body.qy, body.qz, body.qw);
    if (body.Markers == nullptr) return;
    const int markers = std::clamp(body.nMarkers, 0, MAX_RIGIDBODY_MARKERS);
    for (int i = 0; i < markers; ++i) Position(body.Markers[i]);
}

void AxisConversion::Frame(sFrameOfMocapData& frame) const {
    if (IsIdentity()) return;
    const int sets = std::clamp(frame.nMarkerSets, 0, MAX_MARKERSETS);
    for (int s = 0; s < sets; ++s) {
        sMarkerSetData& set = frame.MarkerSets[s];
        if (set.Markers == nullptr) continue;
        for (int i = 0; i < set.nMarkers; ++i) Position(set.Markers[i]);
    }
    if (frame.OtherMarkers != nullptr) {
        for (int i = 0; i < frame.nOtherMarkers; ++i) Position(frame.OtherMarkers[i]);
    }
    const int bodies = std::clamp(frame.nRigidBodies, 0, MAX_RIGIDBODIES);
    for (int b = 0; b < bodies; ++b) RigidBody(frame.RigidBodies[b]);
    const int skeletons = std::clamp(frame.nSkeletons, 0, MAX_SKELETONS);
    for (int s = 0; s < skeletons; ++s) {
        sSkeletonSample& skeleton = frame.Skeletons[s];
        if (skeleton.RigidBodies == nullptr) continue;
        for (int b = 0; b < skeleton.nRigidBodies; ++b) RigidBody(skeleton.RigidBodies[b]);
    }
    const int labeled = std::clamp(frame.nMarkers, 0, MAX_LABELED_MARKERS);
    for (int i = 0; i < labeled; ++i) {
        sLabeledMarker& marker = frame.LabeledMarkers[i];
        Position(marker.x, marker.y, marker.z);
    }
}

void AxisConversion::Descriptions(sDataDescriptions& descriptions) const {
    if (IsIdentity()) return;
    const int count = std::clamp(descriptions.nDescriptions, 0, MAX_DESCRIPTIONS);
    for (int d = 0; d < count; ++d) {
        const sDescriptionEntry& entry = descriptions.Descriptions[d];
        if (entry.Description == nullptr) continue;
        if (entry.type == Descriptor_RigidBody) {
            auto& body = *static_cast<sRigidBodyDescription*>(entry.Description);
            Position(body.offsetx, body.offsety, body.offsetz);
        } else if (entry.type == Descriptor_Skeleton) {
            auto& skeleton = *static_cast<sSkeletonDescription*>(entry.Description);
            const int bodies = std::clamp(skeleton.nRigidBodies, 0, MAX_SKELETON_RIGIDBODIES);
            for (int b = 0; b < bodies; ++b) {
                sRigidBodyDescription& body = skeleton.RigidBodies[b];
                Position(body.offsetx, body.offsety, body.offsetz);
            }
        }
    }
}

}  // namespace kinlume
