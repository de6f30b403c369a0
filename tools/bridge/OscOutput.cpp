#include "tools/bridge/OscOutput.h"

#include <lo/lo.h>

#include <algorithm>
#include <deque>

#include "tools/cli/EulerOrders.h"
#include "tools/formats/FrameNames.h"
#include "tools/formats/Sanitize.h"

namespace kinlume::bridge {

namespace {

// "#bundle\0" and the time tag.
constexpr size_t kBundleHeader = 16;

}  // namespace

OscOutput::OscOutput(OscOptions options, const AxisConversion& axes) : Output("osc"), m_O(std::move(options)), m_Axes(axes) {}

OscOutput::~OscOutput() { Close(); }

bool OscOutput::Open(std::string& error) {
    lo_address address = lo_address_new(m_O.host.c_str(), std::to_string(m_O.port).c_str());
    if (!address) {
        error = "osc: cannot use " + m_O.Endpoint();
        return false;
    }
    m_Address = address;
    return true;
}

std::string OscOutput::DropReason() {
    const uint64_t failures = m_SendFailures.load();
    if (failures == m_ToldFailures) return Output::DropReason();
    m_ToldFailures = failures;
    std::lock_guard lock(m_ErrorMutex);
    return "cannot send to " + m_O.Endpoint() + ": " + m_SendError;
}

void OscOutput::Described(const tools::ServerInfo& info) {
    m_Bodies = tools::UniqueLevels(info.names.bodies, tools::kOscSpelling);
    m_Skeletons = tools::UniqueLevels(info.names.skeletons, tools::kOscSpelling);
    m_Segments.clear();
    for (const auto& [skeleton, name] : info.names.skeletons) m_Segments.emplace(skeleton, tools::SegmentParts(info.names, skeleton));
}

OscOutput::Outcome OscOutput::Write(tools::SharedFrame& frame) {
    const tools::FrameSnapshot& f = m_Axes(*frame);
    const auto address = static_cast<lo_address>(m_Address);
    lo_bundle bundle = nullptr;
    size_t size = 0;
    // The paths outlive the bundle's use of them.
    std::deque<std::string> paths;
    bool sent = true;
    auto send = [&] {
        if (!bundle) return;
        if (lo_send_bundle(address, bundle) < 0) {
            sent = false;
            m_SendFailures.fetch_add(1);
            std::lock_guard lock(m_ErrorMutex);
            m_SendError = tools::Sanitize(lo_address_errstr(address) ? lo_address_errstr(address) : "unknown error");
        }
        lo_bundle_free_recursive(bundle);
        bundle = nullptr;
        paths.clear();
    };
    // A message that would make the bundle too large for a datagram starts the next one.
    auto add = [&](std::string path, lo_message message) {
        const size_t length = 4 + lo_message_length(message, path.c_str());
        if (bundle && size + length > MAX_BUNDLE) send();
        if (!bundle) {
            bundle = lo_bundle_new(LO_TT_IMMEDIATE);
            size = kBundleHeader;
        }
        paths.push_back(std::move(path));
        lo_bundle_add_message(bundle, paths.back().c_str(), message);
        size += length;
    };
    auto pose = [&](const tools::SnapshotBody& b) {
        lo_message m = lo_message_new();
        lo_message_add_int32(m, b.id);
        for (float v : {b.x, b.y, b.z, b.qx, b.qy, b.qz, b.qw}) lo_message_add_float(m, v);
        if (m_O.eulerOrder >= 0)
            for (float a : tools::EulerDegrees(b.qx, b.qy, b.qz, b.qw, m_O.eulerOrder)) lo_message_add_float(m, a);
        return m;
    };

    const auto rigidBodies = std::count_if(f.bodies.begin(), f.bodies.end(), [](const auto& b) { return b.skeleton == 0; });
    lo_message header = lo_message_new();
    lo_message_add_int32(header, f.frame);
    lo_message_add_int32(header, static_cast<int32_t>(rigidBodies));
    // A retimed frame: how far past that frame its poses are, in frame periods.
    if (f.sample) lo_message_add_float(header, static_cast<float>(f.sample->frame - f.frame));
    add("/kinlume/frame", header);
    lo_message axes = lo_message_new();
    lo_message_add_string(axes, tools::AxesName(m_Axes.Convention()));
    add("/kinlume/axes", axes);
    for (const tools::SnapshotBody& b : f.bodies)
        if (b.skeleton == 0) add("/kinlume/rigid_body/" + m_Bodies.For({0, b.id}), pose(b));
    for (const tools::SnapshotMarker& marker : f.labeled) {
        lo_message m = lo_message_new();
        lo_message_add_int32(m, marker.id);
        for (float v : {marker.x, marker.y, marker.z, marker.size}) lo_message_add_float(m, v);
        add("/kinlume/labeled_marker/" + std::to_string(marker.id), m);
    }
    for (const tools::SnapshotBody& b : f.bodies) {
        if (b.skeleton == 0) continue;
        auto segments = m_Segments.find(b.skeleton);
        const std::string segment = segments != m_Segments.end() ? segments->second.For({b.skeleton, b.id}) : std::to_string(b.id);
        add("/kinlume/skeleton/" + m_Skeletons.For({0, b.skeleton}) + "/" + segment, pose(b));
    }
    send();
    return sent ? Outcome::Written : Outcome::Dropped;
}

void OscOutput::Finish() {
    if (m_Address) lo_address_free(static_cast<lo_address>(m_Address));
    m_Address = nullptr;
}

}  // namespace kinlume::bridge
