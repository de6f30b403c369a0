// The per-frame messages of tools/formats/FrameJson built as
// nlohmann::ordered_json values, kept as the reference whose values and key
// order the direct writer must match and as the benchmarks' baseline. A
// float goes in as the double that its shortest text names, as the writer
// writes it.
#include "tests/tools/formats/reference/NlohmannFrameJson.h"

#include <cmath>
#include <set>
#include <type_traits>

#include "tools/formats/FrameAxes.h"
#include "tools/formats/NumberText.h"
#include "tools/formats/Sanitize.h"

namespace kinlume::test::reference {

using tools::BodyFrameId;
using tools::FrameContext;
using tools::FrameNames;
using tools::Sanitize;

namespace {

using json = nlohmann::ordered_json;
using tools::FrameSnapshot;
using tools::SnapshotBody;
using tools::SnapshotMarker;

constexpr float kDefaultMarkerSize = 0.014f;  // m, for markers whose size is not sent
constexpr float kBoneThickness = 0.01f;       // m
constexpr int kLineList = 2;                  // foxglove.LineType LINE_LIST

// Objects and arrays built by moving each value in: nlohmann's initializer
// lists copy every nested value, which costs the most at hundreds of bodies
// and markers per frame.
void Put(json&) {}

// A float as the writer writes it; null when it is not finite.
json Float(float value) { return std::isfinite(value) ? json(tools::ShortestDouble(value)) : json(nullptr); }
// A double as the writer writes it; null when it is not finite.
json Double(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

template <class V>
json Item(V&& value) {
    if constexpr (std::is_same_v<std::decay_t<V>, float>) return Float(value);
    else return json(std::forward<V>(value));
}

template <class Value, class... Rest>
void Put(json& object, const char* key, Value&& value, Rest&&... rest) {
    object[key] = Item(std::forward<Value>(value));
    Put(object, std::forward<Rest>(rest)...);
}

template <class... Args>
json Obj(Args&&... args) {
    json object(json::value_t::object);
    Put(object, std::forward<Args>(args)...);
    return object;
}

template <class... Values>
json Arr(Values... values) {
    json array(json::value_t::array);
    auto& list = array.get_ref<json::array_t&>();
    list.reserve(sizeof...(values));
    (list.emplace_back(Item(values)), ...);
    return array;
}

json Position(const SnapshotMarker& m) { return Arr(m.x, m.y, m.z); }

json Time(int64_t ns) {
    if (ns < 0) ns = 0;
    return Obj("sec", ns / 1000000000, "nsec", ns % 1000000000);
}

bool Tracked(const SnapshotBody& b) { return b.qx != 0 || b.qy != 0 || b.qz != 0 || b.qw != 0; }

json NameOrNull(const std::string* name) { return name ? json(*name) : json(nullptr); }

template <class Map, class Key>
const std::string* Find(const Map& map, const Key& key) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

json Markers(const std::vector<SnapshotMarker>& markers) {
    json list = json::array();
    for (const SnapshotMarker& m : markers) list.push_back(Obj("id", m.id, "position_m", Position(m), "size_m", m.size));
    return list;
}

json Body(const SnapshotBody& b, const std::string* name) {
    json body = Obj("id", b.id, "name", NameOrNull(name), "position_m", Arr(b.x, b.y, b.z), "orientation_xyzw", Arr(b.qx, b.qy, b.qz, b.qw),
                    "mean_error_m", b.meanError, "tracked", Tracked(b));
    // A retimed pose says what it is.
    static const char* const kStates[] = {"untracked", "interpolated", "predicted", "held"};
    if (b.poseState >= 0) body["pose_state"] = kStates[b.poseState <= 3 ? b.poseState : 0];
    body["markers"] = Markers(b.markers);
    return body;
}

json Vec(float x, float y, float z) { return Obj("x", x, "y", y, "z", z); }
json Quat(float x, float y, float z, float w) { return Obj("x", x, "y", y, "z", z, "w", w); }
json Color(float r, float g, float b, float a) { return Obj("r", r, "g", g, "b", b, "a", a); }
json Identity() { return Quat(0.0f, 0.0f, 0.0f, 1.0f); }

json Sphere(const SnapshotMarker& m, const json& color) {
    const float size = m.size > 0 ? m.size : kDefaultMarkerSize;
    return Obj("pose", Obj("position", Vec(m.x, m.y, m.z), "orientation", Identity()), "size", Vec(size, size, size), "color", color);
}

// An entity with every primitive list present, as Foxglove's readers expect.
json Entity(const std::string& id, const FrameContext& context) {
    json entity = Obj("timestamp", Time(context.timeNs), "frame_id", "world", "id", id, "lifetime", Time(0), "frame_locked", false,
                      "metadata", json::array({Obj("key", "axes", "value", tools::AxesName(context.axes))}));
    for (const char* list : {"arrows", "cubes", "spheres", "cylinders", "lines", "triangles", "texts", "models"})
        entity[list] = json::array();
    return entity;
}

}  // namespace

json FrameObject(const FrameSnapshot& f, const FrameNames& names, const FrameContext& context) {
    json bodies = json::array();
    json skeletons = json::array();
    std::map<int32_t, size_t> skeletonIndex;
    for (const SnapshotBody& b : f.bodies) {
        if (b.skeleton == 0) {
            bodies.push_back(Body(b, Find(names.bodies, b.id)));
            continue;
        }
        auto [at, added] = skeletonIndex.try_emplace(b.skeleton, skeletons.size());
        if (added)
            skeletons.push_back({{"id", b.skeleton}, {"name", NameOrNull(Find(names.skeletons, b.skeleton))}, {"segments", json::array()}});
        json segment = Body(b, Find(names.segments, std::pair{b.skeleton, b.id}));
        auto parent = names.segmentParents.find({b.skeleton, b.id});
        segment["parent_id"] = parent == names.segmentParents.end() ? json(nullptr) : json(parent->second);
        skeletons[at->second]["segments"].push_back(std::move(segment));
    }
    json sets = json::array();
    for (const tools::SnapshotSet& s : f.sets) {
        auto defined = names.setMarkers.find(s.name);
        json markers = json::array();
        for (size_t j = 0; j < s.markers.size(); ++j) {
            const bool named = defined != names.setMarkers.end() && j < defined->second.size() && !defined->second[j].empty();
            markers.push_back(Obj("name", named ? json(defined->second[j]) : json(nullptr), "position_m", Position(s.markers[j])));
        }
        sets.push_back(Obj("name", Sanitize(s.name), "markers", std::move(markers)));
    }
    json others = json::array();
    for (const SnapshotMarker& m : f.others) others.push_back(Position(m));
    json frame = {{"frame_number", f.frame}};
    if (context.timeS) {
        // Seconds to the nanosecond, as the writer's text gives them.
        std::string seconds;
        tools::AppendSeconds(seconds, *context.timeS);
        frame["time_s"] = std::isfinite(*context.timeS) ? json::parse(seconds) : json(nullptr);
    }
    if (context.arrivalUtcNs) {
        frame["arrival_utc_ns"] = *context.arrivalUtcNs;
        frame["arrival_utc"] = Time(*context.arrivalUtcNs);
    }
    if (context.arrivalMonotonicNs) frame["arrival_monotonic_ns"] = *context.arrivalMonotonicNs;
    frame["axes"] = tools::AxesName(context.axes);
    if (f.sample) {
        frame["sample_frame_number"] = Double(f.sample->frame);
        frame["sample_monotonic_ns"] = f.sample->monotonicNs;
        frame["sample_utc_ns"] = f.sample->utcNs;
        frame["sample_utc"] = Time(f.sample->utcNs);
    }
    frame["timecode"] = context.timecode.empty() ? json(nullptr) : json(Sanitize(context.timecode));
    frame["latency_ms"] = Float(f.latency);
    frame["rigid_bodies"] = std::move(bodies);
    frame["skeletons"] = std::move(skeletons);
    frame["labeled_markers"] = Markers(f.labeled);
    frame["marker_sets"] = std::move(sets);
    frame["other_markers"] = std::move(others);
    return frame;
}

json FrameTransforms(const FrameSnapshot& f, const FrameNames& names, const FrameContext& context) {
    json transforms = json::array();
    const json stamp = Time(context.timeNs);
    // Every child frame once, and none called "world": a repeated or looping
    // name would break the transform tree.
    std::set<std::string> used = {"world"};
    for (const SnapshotBody& b : f.bodies) {
        std::string id = BodyFrameId(b, names);
        if (!used.insert(id).second) {
            // Appended piece by piece: g++ 12's release build misreads `"_" + std::to_string(..)` as an overlapping copy.
            id.append("_").append(std::to_string(b.skeleton)).append("_").append(std::to_string(b.id));
            used.insert(id);
        }
        // An untracked body has no orientation: the identity keeps the tree valid.
        const bool tracked = Tracked(b);
        transforms.push_back(Obj("timestamp", stamp, "parent_frame_id", "world", "child_frame_id", std::move(id), "translation",
                                 Vec(b.x, b.y, b.z), "rotation", Quat(b.qx, b.qy, b.qz, tracked ? b.qw : 1.0f)));
    }
    return Obj("transforms", std::move(transforms));
}

json SceneUpdate(const FrameSnapshot& f, const FrameNames& names, const FrameContext& context) {
    json entities = json::array();
    json markers = Entity("markers", context);
    const json labeled = Color(0.2f, 0.6f, 1.0f, 1.0f);
    const json other = Color(0.7f, 0.7f, 0.7f, 1.0f);
    const json bodyMarker = Color(0.3f, 0.9f, 0.4f, 1.0f);
    json& spheres = markers["spheres"];
    for (const SnapshotMarker& m : f.labeled) spheres.push_back(Sphere(m, labeled));
    for (const SnapshotMarker& m : f.others) spheres.push_back(Sphere(m, other));
    // The labeled markers include the bodies' own; only a server that sends
    // no labeled markers leaves these to be drawn from the bodies.
    if (f.labeled.empty())
        for (const SnapshotBody& b : f.bodies)
            for (const SnapshotMarker& m : b.markers) spheres.push_back(Sphere(m, bodyMarker));
    entities.push_back(std::move(markers));

    // Bones: a line from each segment's parent to the segment, one entity per skeleton.
    std::map<std::pair<int32_t, int32_t>, const SnapshotBody*> segments;
    std::set<int32_t> skeletonIds;
    for (const SnapshotBody& b : f.bodies) {
        if (b.skeleton == 0) continue;
        segments[{b.skeleton, b.id}] = &b;
        skeletonIds.insert(b.skeleton);
    }
    for (int32_t skeleton : skeletonIds) {
        const std::string* name = Find(names.skeletons, skeleton);
        json entity = Entity("skeleton/" + (name && !name->empty() ? *name : std::to_string(skeleton)), context);
        json points = json::array();
        for (const auto& [key, segment] : segments) {
            if (key.first != skeleton) continue;
            auto parent = names.segmentParents.find(key);
            if (parent == names.segmentParents.end()) continue;
            auto from = segments.find({skeleton, parent->second});
            if (from == segments.end()) continue;
            points.push_back(Vec(from->second->x, from->second->y, from->second->z));
            points.push_back(Vec(segment->x, segment->y, segment->z));
        }
        entity["lines"].push_back(Obj("type", kLineList, "pose", Obj("position", Vec(0.0f, 0.0f, 0.0f), "orientation", Identity()), "thickness",
                                      kBoneThickness, "scale_invariant", false, "points", std::move(points), "color",
                                      Color(1.0f, 0.6f, 0.1f, 1.0f), "colors", json::array(), "indices", json::array()));
        entities.push_back(std::move(entity));
    }
    return Obj("deletions", json::array(), "entities", std::move(entities));
}

}  // namespace kinlume::test::reference
