#include "tests/tools/formats/reference/NlohmannJsonLine.h"

#include <nlohmann/json.hpp>

#include "tools/formats/Sanitize.h"

namespace kinlume::test::reference {

using namespace tools;

namespace {

using nlohmann::json;

json Position(const SnapshotMarker& m) { return json::array({m.x, m.y, m.z}); }

template <class Map, class Key>
json NameOf(const Map& names, const Key& key) {
    auto found = names.find(key);
    return found == names.end() ? json(nullptr) : json(found->second);
}

json Body(const SnapshotBody& b, json name) {
    json markers = json::array();
    for (const SnapshotMarker& m : b.markers) markers.push_back({{"id", m.id}, {"position_m", Position(m)}, {"size_m", m.size}});
    return {{"id", b.id},
            {"name", std::move(name)},
            {"tracked", b.qx != 0 || b.qy != 0 || b.qz != 0 || b.qw != 0},
            {"position_m", {b.x, b.y, b.z}},
            {"quaternion", {b.qx, b.qy, b.qz, b.qw}},
            {"mean_error_m", b.meanError},
            {"markers", markers}};
}

}  // namespace

std::string NlohmannFrameLine(const FrameSnapshot& f, const FrameNames& names) {
    json bodies = json::array();
    json skeletons = json::array();
    for (const SnapshotBody& b : f.bodies) {
        if (b.skeleton == 0) {
            bodies.push_back(Body(b, NameOf(names.bodies, b.id)));
            continue;
        }
        // A skeleton's segments follow each other in the snapshot.
        if (skeletons.empty() || skeletons.back()["id"] != b.skeleton)
            skeletons.push_back({{"id", b.skeleton}, {"name", NameOf(names.skeletons, b.skeleton)}, {"segments", json::array()}});
        skeletons.back()["segments"].push_back(Body(b, NameOf(names.segments, std::make_pair(b.skeleton, b.id))));
    }
    json sets = json::array();
    for (const SnapshotSet& s : f.sets) {
        json markers = json::array();
        for (const SnapshotMarker& m : s.markers) markers.push_back(Position(m));
        sets.push_back({{"name", Sanitize(s.name)}, {"markers", markers}});
    }
    json labeled = json::array();
    for (const SnapshotMarker& m : f.labeled) labeled.push_back({{"id", m.id}, {"position_m", Position(m)}, {"size_m", m.size}});
    json others = json::array();
    for (const SnapshotMarker& m : f.others) others.push_back(Position(m));
    json line = {{"frame", f.frame},           {"time_s", f.time},          {"arrival_ns", f.arrivalUtcNs},
                 {"latency", f.latency},
                 {"rigid_bodies", bodies},     {"skeletons", skeletons},    {"marker_sets", sets},       {"labeled_markers", labeled},
                 {"other_markers", others}};
    return line.dump();
}

}  // namespace kinlume::test::reference
