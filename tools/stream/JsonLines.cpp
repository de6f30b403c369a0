#include "tools/stream/JsonLines.h"

#include <nlohmann/json.hpp>

#include "tools/common/Sanitize.h"

namespace kinlume::stream {

namespace {

using nlohmann::json;

json Position(const SnapshotMarker& m) { return json::array({m.x, m.y, m.z}); }

}  // namespace

std::string FrameJson(const FrameSnapshot& f, const std::map<int32_t, std::string>& names) {
    json bodies = json::array();
    for (const SnapshotBody& b : f.bodies) {
        auto name = b.skeleton == 0 ? names.find(b.id) : names.end();
        json markers = json::array();
        for (const SnapshotMarker& m : b.markers) markers.push_back({{"id", m.id}, {"position_m", Position(m)}, {"size_m", m.size}});
        bodies.push_back({{"id", b.id},
                          {"name", name == names.end() ? json(nullptr) : json(name->second)},
                          {"skeleton_id", b.skeleton},
                          {"tracked", b.qx != 0 || b.qy != 0 || b.qz != 0 || b.qw != 0},
                          {"position_m", {b.x, b.y, b.z}},
                          {"quaternion", {b.qx, b.qy, b.qz, b.qw}},
                          {"mean_error_m", b.meanError},
                          {"markers", markers}});
    }
    json sets = json::array();
    for (const SnapshotSet& s : f.sets) {
        json markers = json::array();
        for (const SnapshotMarker& m : s.markers) markers.push_back(Position(m));
        sets.push_back({{"name", tools::Sanitize(s.name)}, {"markers", markers}});
    }
    json labeled = json::array();
    for (const SnapshotMarker& m : f.labeled) labeled.push_back({{"id", m.id}, {"position_m", Position(m)}, {"size_m", m.size}});
    json others = json::array();
    for (const SnapshotMarker& m : f.others) others.push_back(Position(m));
    json line = {{"frame", f.frame},           {"time_s", f.time},          {"arrival_ns", f.arrivalUtcNs},
                 {"latency", f.latency},
                 {"rigid_bodies", bodies},     {"marker_sets", sets},       {"labeled_markers", labeled},
                 {"other_markers", others}};
    return line.dump();
}

}  // namespace kinlume::stream
