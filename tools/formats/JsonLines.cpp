#include "tools/formats/JsonLines.h"

#include "tools/formats/JsonText.h"
#include "tools/formats/Sanitize.h"

namespace kinlume::tools {

namespace {

 

// Keys are written in sorted order: the line has always been an
// nlohmann::json object, whose keys its std::map sorts.

template <class Map, class Key>
const std::string* NameOf(const Map& names, const Key& key) {
    auto found = names.find(key);
    return found == names.end() ? nullptr : &found->second;
}

void Position(JsonText& j, const SnapshotMarker& m) { j.Numbers(m.x, m.y, m.z); }

void Marker(JsonText& j, const SnapshotMarker& m) {
    j.BeginObject().Key("id").Integer(m.id).Key("position_m");
    Position(j, m);
    j.Key("size_m").Number(m.size).EndObject();
}

void Markers(JsonText& j, const std::vector<SnapshotMarker>& markers) {
    j.BeginArray();
    for (const SnapshotMarker& m : markers) Marker(j, m);
    j.EndArray();
}

void Body(JsonText& j, const SnapshotBody& b, const std::string* name) {
    j.BeginObject().Key("id").Integer(b.id).Key("markers");
    Markers(j, b.markers);
    j.Key("mean_error_m").Number(b.meanError).Key("name").StringOrNull(name);
    j.Key("position_m").Numbers(b.x, b.y, b.z).Key("quaternion").Numbers(b.qx, b.qy, b.qz, b.qw);
    j.Key("tracked").Bool(b.qx != 0 || b.qy != 0 || b.qz != 0 || b.qw != 0).EndObject();
}

}  // namespace

std::string FrameJson(const FrameSnapshot& f, const FrameNames& names) {
    std::string line;
    AppendFrameJson(line, f, names);
    return line;
}

void AppendFrameJson(std::string& line, const FrameSnapshot& f, const FrameNames& names) {
    JsonText j(line);
    j.BeginObject().Key("arrival_ns").Integer(f.arrivalUtcNs).Key("frame").Integer(f.frame).Key("labeled_markers");
    Markers(j, f.labeled);
    j.Key("latency").Number(f.latency).Key("marker_sets").BeginArray();
    for (const SnapshotSet& s : f.sets) {
        j.BeginObject().Key("markers").BeginArray();
        for (const SnapshotMarker& m : s.markers) Position(j, m);
        j.EndArray().Key("name").String(Sanitize(s.name)).EndObject();
    }
    j.EndArray().Key("other_markers").BeginArray();
    for (const SnapshotMarker& m : f.others) Position(j, m);
    j.EndArray().Key("rigid_bodies").BeginArray();
    for (const SnapshotBody& b : f.bodies)
        if (b.skeleton == 0) Body(j, b, NameOf(names.bodies, b.id));
    j.EndArray().Key("skeletons").BeginArray();
    // A skeleton's segments follow each other in the snapshot.
    int32_t open = 0;  // the skeleton whose segments are being written (0: none)
    for (const SnapshotBody& b : f.bodies) {
        if (b.skeleton == 0) continue;
        if (b.skeleton != open) {
            if (open != 0) j.EndArray().EndObject();
            open = b.skeleton;
            j.BeginObject().Key("id").Integer(open).Key("name").StringOrNull(NameOf(names.skeletons, open)).Key("segments").BeginArray();
        }
        Body(j, b, NameOf(names.segments, std::make_pair(b.skeleton, b.id)));
    }
    if (open != 0) j.EndArray().EndObject();
    j.EndArray().Key("time_s").Number(f.time).EndObject();
}

}  // namespace kinlume::tools
