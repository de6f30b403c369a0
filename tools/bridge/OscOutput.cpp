#include "tools/bridge/OscOutput.h"

#include <lo/lo.h>

#include <algorithm>
#include <deque>

#include "tools/formats/FrameJson.h"
#include "tools/formats/FrameNames.h"

namespace kinlume::bridge {

namespace {

// Larger bundles do not fit one UDP datagram.
constexpr size_t kMaxBundle = 65000;

lo_message PoseMessage(const tools::SnapshotBody& b) {
    lo_message m = lo_message_new();
    lo_message_add_int32(m, b.id);
    for (float v : {b.x, b.y, b.z, b.qx, b.qy, b.qz, b.qw}) lo_message_add_float(m, v);
    return m;
}

}  // namespace

OscOutput::OscOutput(OscOptions options) : Output("osc"), m_O(std::move(options)) {}

OscOutput::~OscOutput() { Close(); }

bool OscOutput::Open(std::string& error) {
    lo_address address = lo_address_new(m_O.host.c_str(), std::to_string(m_O.port).c_str());
    if (!address) {
        error = "osc: cannot use " + m_O.host + ":" + std::to_string(m_O.port);
        return false;
    }
    m_Address = address;
    return true;
}

void OscOutput::Described(const tools::ServerInfo& info) {
    m_BodyPaths.clear();
    for (const auto& [id, part] : tools::UniqueLevels(info.names.bodies, tools::OscPart)) m_BodyPaths[id] = "/kinlume/rigid_body/" + part;
    m_SkeletonParts = tools::UniqueLevels(info.names.skeletons, tools::OscPart);
    m_SegmentParts.clear();
    std::map<int32_t, std::map<int32_t, std::string>> bySkeleton;
    for (const auto& [key, name] : info.names.segments) bySkeleton[key.first][key.second] = name;
    for (const auto& [skeleton, segments] : bySkeleton)
        for (const auto& [segment, part] : tools::UniqueLevels(segments, tools::OscPart)) m_SegmentParts[{skeleton, segment}] = part;
}

OscOutput::Outcome OscOutput::Write(tools::SharedFrame& frame) {
    const tools::FrameSnapshot& f = *frame;
    lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    // The paths outlive the bundle's use of them.
    std::deque<std::string> paths;
    auto add = [&](std::string path, lo_message message) {
        paths.push_back(std::move(path));
        lo_bundle_add_message(bundle, paths.back().c_str(), message);
    };

    const auto rigidBodies = std::count_if(f.bodies.begin(), f.bodies.end(), [](const auto& b) { return b.skeleton == 0; });
    lo_message header = lo_message_new();
    lo_message_add_int32(header, f.frame);
    lo_message_add_int32(header, static_cast<int32_t>(rigidBodies));
    add("/kinlume/frame", header);
    for (const tools::SnapshotBody& b : f.bodies) {
        if (b.skeleton != 0) continue;
        auto path = m_BodyPaths.find(b.id);
        add(path != m_BodyPaths.end() ? path->second : "/kinlume/rigid_body/" + std::to_string(b.id), PoseMessage(b));
    }
    for (const tools::SnapshotMarker& marker : f.labeled) {
        lo_message m = lo_message_new();
        lo_message_add_int32(m, marker.id);
        for (float v : {marker.x, marker.y, marker.z, marker.size}) lo_message_add_float(m, v);
        add("/kinlume/labeled_marker", m);
    }
    for (const tools::SnapshotBody& b : f.bodies) {
        if (b.skeleton == 0) continue;
        auto skeleton = m_SkeletonParts.find(b.skeleton);
        auto part = m_SegmentParts.find({b.skeleton, b.id});
        add("/kinlume/skeleton/" + (skeleton != m_SkeletonParts.end() ? skeleton->second : std::to_string(b.skeleton)) + "/" +
                (part != m_SegmentParts.end() ? part->second : std::to_string(b.id)),
            PoseMessage(b));
    }
    const bool sent = lo_bundle_length(bundle) <= kMaxBundle && lo_send_bundle(static_cast<lo_address>(m_Address), bundle) >= 0;
    lo_bundle_free_recursive(bundle);
    return sent ? Outcome::Written : Outcome::Dropped;
}

void OscOutput::Finish() {
    if (m_Address) lo_address_free(static_cast<lo_address>(m_Address));
    m_Address = nullptr;
}

}  // namespace kinlume::bridge
