#include "tools/formats/FrameJson.h"

#include <kinlume/Retimer.h>

#include <climits>
#include <set>

#include "tools/formats/FrameAxes.h"
#include "tools/formats/JsonText.h"
#include "tools/formats/NumberText.h"
#include "tools/formats/Sanitize.h"

namespace kinlume::tools {

namespace {

using json = nlohmann::ordered_json;

constexpr float kDefaultMarkerSize = 0.014f;  // m, for markers whose size is not sent
constexpr float kBoneThickness = 0.01f;       // m
constexpr int kLineList = 2;                  // foxglove.LineType LINE_LIST

bool Tracked(const SnapshotBody& b) { return b.qx != 0 || b.qy != 0 || b.qz != 0 || b.qw != 0; }

const char* PoseStateName(int32_t state) {
    switch (state) {
        case PoseState_Interpolated: return "interpolated";
        case PoseState_Predicted: return "predicted";
        case PoseState_Held: return "held";
        default: return "untracked";
    }
}

template <class Map, class Key>
const std::string* Find(const Map& map, const Key& key) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// The messages are written as text straight away: an nlohmann value per
// frame costs an allocation per key and number, 0.5 to 2 ms for a studio
// frame.

void Position(JsonText& j, const SnapshotMarker& m) { j.Numbers(m.x, m.y, m.z); }

void Time(JsonText& j, int64_t ns) {
    if (ns < 0) ns = 0;
    j.BeginObject().Key("sec").Integer(ns / 1000000000).Key("nsec").Integer(ns % 1000000000).EndObject();
}

void Markers(JsonText& j, const std::vector<SnapshotMarker>& markers) {
    j.BeginArray();
    for (const SnapshotMarker& m : markers) {
        j.BeginObject().Key("id").Integer(m.id).Key("position_m");
        Position(j, m);
        j.Key("size_m").Number(m.size).EndObject();
    }
    j.EndArray();
}

// The frame's number, arrival and axes, the first keys of every frame message.
void FrameKeys(JsonText& j, const FrameSnapshot& f, const FrameContext& context) {
    j.Key("frame_number").Integer(f.frame);
    if (context.timeS) j.Key("time_s").Seconds(*context.timeS);
    if (context.arrivalUtcNs) {
        // Beside the integer, which a double (JavaScript's number) rounds, the
        // same instant as seconds and nanoseconds, which it holds exactly.
        j.Key("arrival_utc_ns").Integer(*context.arrivalUtcNs).Key("arrival_utc");
        Time(j, *context.arrivalUtcNs);
    }
    if (context.arrivalMonotonicNs) j.Key("arrival_monotonic_ns").Integer(*context.arrivalMonotonicNs);
    j.Key("axes").String(AxesName(context.axes));
}

// A body's keys but its markers, in an object the caller opened.
void BodyPose(JsonText& j, const SnapshotBody& b, const std::string* name) {
    j.Key("id").Integer(b.id).Key("name").StringOrNull(name);
    j.Key("position_m").Numbers(b.x, b.y, b.z).Key("orientation_xyzw").Numbers(b.qx, b.qy, b.qz, b.qw);
    j.Key("mean_error_m").Number(b.meanError).Key("tracked").Bool(Tracked(b));
    if (b.poseState >= 0) j.Key("pose_state").String(PoseStateName(b.poseState));
}

// A retimed frame's time, after the frame's own keys.
void SampleKeys(JsonText& j, const FrameSnapshot& f) {
    if (!f.sample) return;
    j.Key("sample_frame_number").Number(f.sample->frame);
    j.Key("sample_monotonic_ns").Integer(f.sample->monotonicNs).Key("sample_utc_ns").Integer(f.sample->utcNs);
    j.Key("sample_utc");  // exact in a double, as arrival_utc
    Time(j, f.sample->utcNs);
}

// A body's keys; the caller closes the object (a segment adds its parent).
void BodyKeys(JsonText& j, const SnapshotBody& b, const std::string* name) {
    j.BeginObject();
    BodyPose(j, b, name);
    j.Key("markers");
    Markers(j, b.markers);
}

// Every number of the Foxglove messages is a float: written as one.
void Vec(JsonText& j, float x, float y, float z) { j.BeginObject().Key("x").Number(x).Key("y").Number(y).Key("z").Number(z).EndObject(); }
void Quat(JsonText& j, float x, float y, float z, float w) {
    j.BeginObject().Key("x").Number(x).Key("y").Number(y).Key("z").Number(z).Key("w").Number(w).EndObject();
}

struct Rgba {
    float r, g, b, a;
};

void Color(JsonText& j, const Rgba& c) { j.BeginObject().Key("r").Number(c.r).Key("g").Number(c.g).Key("b").Number(c.b).Key("a").Number(c.a).EndObject(); }

void Pose(JsonText& j, float x, float y, float z) {
    j.BeginObject().Key("position");
    Vec(j, x, y, z);
    j.Key("orientation");
    Quat(j, 0.0f, 0.0f, 0.0f, 1.0f);
    j.EndObject();
}

void Sphere(JsonText& j, const SnapshotMarker& m, const Rgba& color) {
    const float size = m.size > 0 ? m.size : kDefaultMarkerSize;
    j.BeginObject().Key("pose");
    Pose(j, m.x, m.y, m.z);
    j.Key("size");
    Vec(j, size, size, size);
    j.Key("color");
    Color(j, color);
    j.EndObject();
}

// An entity with every primitive list present, as Foxglove's readers
// expect: its keys up to the spheres' list, opened for the caller to fill.
void EntityUpToSpheres(JsonText& j, const std::string& id, const FrameContext& context) {
    j.BeginObject().Key("timestamp");
    Time(j, context.timeNs);
    j.Key("frame_id").String("world").Key("id").String(id).Key("lifetime");
    Time(j, 0);
    j.Key("frame_locked").Bool(false).Key("metadata").BeginArray();
    j.BeginObject().Key("key").String("axes").Key("value").String(AxesName(context.axes)).EndObject();
    j.EndArray();
    j.Key("arrows").BeginArray().EndArray().Key("cubes").BeginArray().EndArray().Key("spheres").BeginArray();
}

// Closes the spheres' list and writes the rest, the lines' list left open.
void EntitySpheresToLines(JsonText& j) { j.EndArray().Key("cylinders").BeginArray().EndArray().Key("lines").BeginArray(); }

// Closes the lines' list, writes the rest and closes the entity.
void EntityEnd(JsonText& j) {
    j.EndArray().Key("triangles").BeginArray().EndArray().Key("texts").BeginArray().EndArray();
    j.Key("models").BeginArray().EndArray().EndObject();
}

// --- schema fragments, after Foxglove's published JSON schemas -----------

json Number() { return {{"type", "number"}}; }
json Integer() { return {{"type", "integer"}}; }
json String() { return {{"type", "string"}}; }
json Boolean() { return {{"type", "boolean"}}; }

json Object(const std::string& title, const std::string& description, json properties) {
    json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    if (!title.empty()) schema["title"] = title;
    if (!description.empty()) schema["description"] = description;
    return schema;
}

json ArrayOf(json items, const std::string& description = "") {
    json schema = {{"type", "array"}, {"items", std::move(items)}};
    if (!description.empty()) schema["description"] = description;
    return schema;
}

json TimeSchema(const std::string& title, const std::string& description) {
    return Object(title, description,
                  {{"sec", {{"type", "integer"}, {"minimum", 0}}},
                   {"nsec", {{"type", "integer"}, {"minimum", 0}, {"maximum", 999999999}}}});
}

json Vector3Schema(const std::string& description) {
    return Object("foxglove.Vector3", description, {{"x", Number()}, {"y", Number()}, {"z", Number()}});
}

json QuaternionSchema(const std::string& description) {
    return Object("foxglove.Quaternion", description, {{"x", Number()}, {"y", Number()}, {"z", Number()}, {"w", Number()}});
}

json PoseSchema() {
    return Object("foxglove.Pose", "Position and orientation of the object's origin",
                  {{"position", Vector3Schema("Point denoting position in 3D space")},
                   {"orientation", QuaternionSchema("Quaternion denoting orientation in 3D space")}});
}

json ColorSchema(const std::string& description) {
    return Object("foxglove.Color", description, {{"r", Number()}, {"g", Number()}, {"b", Number()}, {"a", Number()}});
}

json Point3Schema() { return Object("foxglove.Point3", "A point in 3D space", {{"x", Number()}, {"y", Number()}, {"z", Number()}}); }

json LineTypeSchema() {
    json choices = json::array();
    const char* names[] = {"LINE_STRIP", "LINE_LOOP", "LINE_LIST"};
    for (int k = 0; k < 3; ++k) choices.push_back({{"title", names[k]}, {"const", k}});
    return {{"title", "foxglove.LineType"}, {"description", "An enumeration indicating how input points should be interpreted to create lines"},
            {"oneOf", choices}};
}

// The primitives that Kinlume does not send, described by their title only.
json OtherPrimitive(const std::string& title) { return ArrayOf({{"title", title}, {"type", "object"}}); }

}  // namespace

FrameContext ContextOf(const FrameSnapshot& f, Axes axes) {
    FrameContext context;
    context.axes = axes;
    context.timeNs = f.arrivalKnown ? f.arrivalUtcNs : f.takenUtcNs;
    if (f.arrivalKnown) {
        context.arrivalUtcNs = f.arrivalUtcNs;
        context.arrivalMonotonicNs = f.arrivalMonotonicNs;
    }
    context.timecode = TimecodeText(f);
    return context;
}

std::string BodyFrameId(const SnapshotBody& b, const FrameNames& names) { return names.frames.For({b.skeleton, b.id}); }

std::string FrameObjectText(const FrameSnapshot& f, const FrameNames& names, const FrameContext& context) {
    std::string text;
    text.reserve(16384);
    AppendFrameObject(text, f, names, context);
    return text;
}

void AppendFrameObject(std::string& text, const FrameSnapshot& f, const FrameNames& names, const FrameContext& context) {
    JsonText j(text);
    j.BeginObject();
    FrameKeys(j, f, context);
    SampleKeys(j, f);
    j.Key("timecode");
    if (context.timecode.empty()) j.Null();
    else j.String(Sanitize(context.timecode));
    j.Key("latency_ms").Number(f.latency).Key("rigid_bodies").BeginArray();
    // Skeletons in the order they first appear, each with its segments in frame order.
    std::vector<std::pair<int32_t, std::vector<const SnapshotBody*>>> skeletons;
    std::map<int32_t, size_t> skeletonIndex;
    for (const SnapshotBody& b : f.bodies) {
        if (b.skeleton == 0) {
            BodyKeys(j, b, Find(names.bodies, b.id));
            j.EndObject();
            continue;
        }
        auto [at, added] = skeletonIndex.try_emplace(b.skeleton, skeletons.size());
        if (added) skeletons.push_back({b.skeleton, {}});
        skeletons[at->second].second.push_back(&b);
    }
    j.EndArray().Key("skeletons").BeginArray();
    for (const auto& [skeleton, segments] : skeletons) {
        j.BeginObject().Key("id").Integer(skeleton).Key("name").StringOrNull(Find(names.skeletons, skeleton)).Key("segments").BeginArray();
        for (const SnapshotBody* b : segments) {
            BodyKeys(j, *b, Find(names.segments, std::pair{skeleton, b->id}));
            auto parent = names.segmentParents.find({skeleton, b->id});
            j.Key("parent_id");
            if (parent == names.segmentParents.end()) j.Null();
            else j.Integer(parent->second);
            j.EndObject();
        }
        j.EndArray().EndObject();
    }
    j.EndArray().Key("labeled_markers");
    Markers(j, f.labeled);
    j.Key("marker_sets").BeginArray();
    for (const tools::SnapshotSet& s : f.sets) {
        auto defined = names.setMarkers.find(s.name);
        j.BeginObject().Key("name").String(Sanitize(s.name)).Key("markers").BeginArray();
        for (size_t k = 0; k < s.markers.size(); ++k) {
            const bool named = defined != names.setMarkers.end() && k < defined->second.size() && !defined->second[k].empty();
            j.BeginObject().Key("name").StringOrNull(named ? &defined->second[k] : nullptr).Key("position_m");
            Position(j, s.markers[k]);
            j.EndObject();
        }
        j.EndArray().EndObject();
    }
    j.EndArray().Key("other_markers").BeginArray();
    for (const SnapshotMarker& m : f.others) Position(j, m);
    j.EndArray().EndObject();
}

std::string FrameTransformsText(const FrameSnapshot& f, const FrameNames& names, const FrameContext& context) {
    std::string text;
    text.reserve(8192);
    JsonText j(text);
    j.BeginObject().Key("transforms").BeginArray();
    // Every child frame once, and none called "world": a repeated or looping
    // name would break the transform tree. The names are unique already; a
    // frame that holds one body twice still gets a tree.
    std::set<std::string> used = {"world"};
    for (const SnapshotBody& b : f.bodies) {
        std::string id = BodyFrameId(b, names);
        if (!used.insert(id).second) {
            // Appended piece by piece: g++ 12 misreads "_" + std::to_string(...) as an overlapping copy.
            id.append("_").append(std::to_string(b.skeleton)).append("_").append(std::to_string(b.id));
            used.insert(id);
        }
        j.BeginObject().Key("timestamp");
        Time(j, context.timeNs);
        j.Key("parent_frame_id").String("world").Key("child_frame_id").String(id).Key("translation");
        Vec(j, b.x, b.y, b.z);
        // An untracked body has no orientation: the identity keeps the tree valid.
        j.Key("rotation");
        Quat(j, b.qx, b.qy, b.qz, Tracked(b) ? b.qw : 1.0f);
        j.EndObject();
    }
    j.EndArray().EndObject();
    return text;
}

std::string SceneUpdateText(const FrameSnapshot& f, const FrameNames& names, const FrameContext& context) {
    static constexpr Rgba kLabeled{0.2f, 0.6f, 1.0f, 1.0f};
    static constexpr Rgba kOther{0.7f, 0.7f, 0.7f, 1.0f};
    static constexpr Rgba kBodyMarker{0.3f, 0.9f, 0.4f, 1.0f};
    static constexpr Rgba kBone{1.0f, 0.6f, 0.1f, 1.0f};
    std::string text;
    text.reserve(65536);
    JsonText j(text);
    j.BeginObject().Key("deletions").BeginArray().EndArray().Key("entities").BeginArray();
    EntityUpToSpheres(j, "markers", context);
    for (const SnapshotMarker& m : f.labeled) Sphere(j, m, kLabeled);
    for (const SnapshotMarker& m : f.others) Sphere(j, m, kOther);
    // The labeled markers include the bodies' own; only a server that sends
    // no labeled markers leaves these to be drawn from the bodies.
    if (f.labeled.empty())
        for (const SnapshotBody& b : f.bodies)
            for (const SnapshotMarker& m : b.markers) Sphere(j, m, kBodyMarker);
    EntitySpheresToLines(j);
    EntityEnd(j);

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
        EntityUpToSpheres(j, "skeleton/" + (name && !name->empty() ? *name : std::to_string(skeleton)), context);
        EntitySpheresToLines(j);
        j.BeginObject().Key("type").Integer(kLineList).Key("pose");
        Pose(j, 0, 0, 0);
        j.Key("thickness").Number(kBoneThickness).Key("scale_invariant").Bool(false).Key("points").BeginArray();
        for (auto at = segments.lower_bound({skeleton, INT32_MIN}); at != segments.end() && at->first.first == skeleton; ++at) {
            auto parent = names.segmentParents.find(at->first);
            if (parent == names.segmentParents.end()) continue;
            auto from = segments.find({skeleton, parent->second});
            if (from == segments.end()) continue;
            Vec(j, from->second->x, from->second->y, from->second->z);
            Vec(j, at->second->x, at->second->y, at->second->z);
        }
        j.EndArray().Key("color");
        Color(j, kBone);
        j.Key("colors").BeginArray().EndArray().Key("indices").BeginArray().EndArray().EndObject();
        EntityEnd(j);
    }
    j.EndArray().EndObject();
    return text;
}

std::string RigidBodyText(const FrameSnapshot& f, const SnapshotBody& b, const FrameNames& names, const FrameContext& context) {
    std::string text;
    JsonText j(text);
    j.BeginObject();
    FrameKeys(j, f, context);
    SampleKeys(j, f);
    BodyPose(j, b, Find(names.bodies, b.id));
    j.EndObject();
    return text;
}

// The values for the callers that take messages apart (the per-body MQTT
// topics): parsed from the text, so that the text is the one definition.
json FrameObject(const FrameSnapshot& f, const FrameNames& names, const FrameContext& context) {
    return json::parse(FrameObjectText(f, names, context));
}
json FrameTransforms(const FrameSnapshot& f, const FrameNames& names, const FrameContext& context) {
    return json::parse(FrameTransformsText(f, names, context));
}
json SceneUpdate(const FrameSnapshot& f, const FrameNames& names, const FrameContext& context) {
    return json::parse(SceneUpdateText(f, names, context));
}

json ServerJson(const KinlumeML::ServerDescription& s) {
    const auto& a = s.HostComputerAddress;
    std::string address;
    for (size_t k = 0; k < a.size() && k < 4; ++k) address.append(k ? "." : "").append(std::to_string(a[k]));
    return {{"application", SanitizeName(s.HostApp)},
            {"application_version", s.HostAppVersion},
            {"protocol_version", s.KinlumeVersion},
            {"host_name", SanitizeName(s.HostComputerName)},
            {"address", address}};
}

json ModelsJson(const KinlumeML::DataDescriptorList& list, const AxisConversion& axes) {
    auto body = [&axes](const KinlumeML::RigidBody& b) {
        float offset[3] = {b.offsetx, b.offsety, b.offsetz};
        axes.Position(offset);
        return json{{"name", SanitizeName(b.Name)},
                    {"id", b.ID},
                    {"parent_id", b.parentID},
                    {"offset_m", {ShortestDouble(offset[0]), ShortestDouble(offset[1]), ShortestDouble(offset[2])}}};
    };
    json models = json::array();
    for (const auto& model : list) {
        if (!model) continue;
        if (model->type == KinlumeML::eMarkerSetData) {
            const auto& set = static_cast<const KinlumeML::MarkerSet&>(*model);
            json names = json::array();
            for (int j = 0; j < set.nMarkers && j < static_cast<int>(set.MarkerNames.size()); ++j)
                names.push_back(set.MarkerNames[j] ? json(Sanitize(*set.MarkerNames[j])) : json(nullptr));
            models.push_back({{"kind", "marker_set"}, {"name", SanitizeName(set.Name)}, {"markers", names}});
        } else if (model->type == KinlumeML::eRigidbodyData) {
            json b = body(static_cast<const KinlumeML::RigidBody&>(*model));
            b["kind"] = "rigid_body";
            models.push_back(b);
        } else if (model->type == KinlumeML::eSkeletonData) {
            const auto& skeleton = static_cast<const KinlumeML::Skeleton&>(*model);
            json segments = json::array();
            for (int j = 0; j < skeleton.nRigidBodies && j < static_cast<int>(skeleton.RigidBodies.size()); ++j)
                segments.push_back(body(skeleton.RigidBodies[j]));
            models.push_back({{"kind", "skeleton"}, {"name", SanitizeName(skeleton.Name)}, {"id", skeleton.ID}, {"segments", segments}});
        }
    }
    return models;
}

const json& TransformsSchema() {
    static const json schema = [] {
        json transform = Object("foxglove.FrameTransform", "A transform between two reference frames in 3D space",
                                {{"timestamp", TimeSchema("time", "Timestamp of transform")},
                                 {"parent_frame_id", String()},
                                 {"child_frame_id", String()},
                                 {"translation", Vector3Schema("Translation component of the transform")},
                                 {"rotation", QuaternionSchema("Rotation component of the transform")}});
        transform["properties"]["parent_frame_id"]["description"] = "Name of the parent frame";
        transform["properties"]["child_frame_id"]["description"] = "Name of the child frame";
        return Object(kTransformsSchemaName, "An array of FrameTransform messages",
                      {{"transforms", ArrayOf(transform, "Array of transforms")}});
    }();
    return schema;
}

const json& SceneSchema() {
    static const json schema = [] {
        json sphere = Object("foxglove.SpherePrimitive", "A primitive representing a sphere or ellipsoid",
                             {{"pose", PoseSchema()},
                              {"size", Vector3Schema("Size (diameter) of the sphere along each axis")},
                              {"color", ColorSchema("Color of the sphere")}});
        json line = Object("foxglove.LinePrimitive", "A primitive representing a series of points connected by lines",
                           {{"type", LineTypeSchema()},
                            {"pose", PoseSchema()},
                            {"thickness", Number()},
                            {"scale_invariant", Boolean()},
                            {"points", ArrayOf(Point3Schema(), "Points along the line")},
                            {"color", ColorSchema("Solid color to use for the whole line")},
                            {"colors", ArrayOf(ColorSchema("Per-point colors"))},
                            {"indices", ArrayOf({{"type", "integer"}, {"minimum", 0}}, "Indices into the points and colors")}});
        json keyValue = Object("foxglove.KeyValuePair", "A key with its associated value", {{"key", String()}, {"value", String()}});
        json entity = Object("foxglove.SceneEntity", "A visual element in a 3D scene",
                             {{"timestamp", TimeSchema("time", "Timestamp of the entity")},
                              {"frame_id", String()},
                              {"id", String()},
                              {"lifetime", TimeSchema("duration", "Length of time (relative to timestamp) after which the entity should be removed. Zero value indicates the entity should remain visible until it is replaced or deleted.")},
                              {"frame_locked", Boolean()},
                              {"metadata", ArrayOf(keyValue)},
                              {"arrows", OtherPrimitive("foxglove.ArrowPrimitive")},
                              {"cubes", OtherPrimitive("foxglove.CubePrimitive")},
                              {"spheres", ArrayOf(sphere, "Sphere primitives")},
                              {"cylinders", OtherPrimitive("foxglove.CylinderPrimitive")},
                              {"lines", ArrayOf(line, "Line primitives")},
                              {"triangles", OtherPrimitive("foxglove.TriangleListPrimitive")},
                              {"texts", OtherPrimitive("foxglove.TextPrimitive")},
                              {"models", OtherPrimitive("foxglove.ModelPrimitive")}});
        json deletion = Object("foxglove.SceneEntityDeletion", "Command to remove previously published entities",
                               {{"timestamp", TimeSchema("time", "Timestamp of the deletion")},
                                {"type", {{"title", "foxglove.SceneEntityDeletionType"},
                                          {"oneOf", json::array({{{"title", "MATCHING_ID"}, {"const", 0}}, {{"title", "ALL"}, {"const", 1}}})}}},
                                {"id", String()}});
        return Object(kSceneSchemaName, "An update to the entities displayed in a 3D scene",
                      {{"deletions", ArrayOf(deletion, "Scene entities to delete")},
                       {"entities", ArrayOf(entity, "Scene entities to add or replace")}});
    }();
    return schema;
}

const json& FrameSchema() {
    static const json schema = [] {
        auto described = [](json type, const char* description) {
            type["description"] = description;
            return type;
        };
        json vec3 = {{"type", "array"}, {"items", Number()}, {"minItems", 3}, {"maxItems", 3}};
        json quat = {{"type", "array"}, {"items", Number()}, {"minItems", 4}, {"maxItems", 4}};
        json position = described(vec3, "x, y, z in metres");
        json nullableString = {{"type", json::array({"string", "null"})}};
        json marker = Object("", "", {{"id", Integer()}, {"position_m", position}, {"size_m", described(Number(), "diameter in metres")}});
        json body = Object("", "A rigid body or skeleton segment",
                           {{"id", Integer()},
                            {"name", nullableString},
                            {"position_m", position},
                            {"orientation_xyzw", described(quat, "unit quaternion qx, qy, qz, qw")},
                            {"mean_error_m", described(Number(), "mean marker error in metres")},
                            {"tracked", Boolean()},
                            {"pose_state", {{"type", "string"}, {"enum", {"interpolated", "predicted", "held", "untracked"}},
                                            {"description", "A retimed pose: what the retimer made of it"}}},
                            {"markers", ArrayOf(marker)}});
        json segment = body;
        segment["properties"]["parent_id"] = {{"type", json::array({"integer", "null"})}};
        json skeleton = Object("", "", {{"id", Integer()}, {"name", nullableString}, {"segments", ArrayOf(segment)}});
        json setMarker = Object("", "", {{"name", nullableString}, {"position_m", position}});
        json set = Object("", "", {{"name", String()}, {"markers", ArrayOf(setMarker)}});
        json frame = Object(kFrameSchemaName, "One frame of motion-capture data",
                            {{"frame_number", Integer()},
                             {"time_s", described(Number(), "Arrival since the first frame of the run on the monotonic clock, s")},
                             {"arrival_utc_ns", described(Integer(), "Arrival on the host's real-time clock, ns since 1970 (UTC)")},
                             {"arrival_utc", TimeSchema("time", "arrival_utc_ns as seconds and nanoseconds, exact in a double")},
                             {"arrival_monotonic_ns", described(Integer(), "Arrival on the host's monotonic clock, ns")},
                             {"axes", described({{"type", "string"},
                                                 {"enum", {AxesName(Axes::YUpRightHanded), AxesName(Axes::ZUpRightHanded),
                                                           AxesName(Axes::YUpLeftHanded), AxesName(Axes::ZUpLeftHanded)}}},
                                                "The convention of every position and orientation: which axis is up, and the hand")},
                             {"sample_frame_number", described(Number(), "A retimed frame: the frame number, with its fraction, at the time of its poses")},
                             {"sample_monotonic_ns", described(Integer(), "A retimed frame: the time of its poses on the host's monotonic clock, ns")},
                             {"sample_utc_ns", described(Integer(), "A retimed frame: the time of its poses on the host's real-time clock, ns since 1970 (UTC)")},
                             {"sample_utc", TimeSchema("time", "sample_utc_ns as seconds and nanoseconds, exact in a double")},
                             {"timecode", nullableString},
                             {"latency_ms", described(Number(), "Latency reported by the server, ms")},
                             {"rigid_bodies", ArrayOf(body)},
                             {"skeletons", ArrayOf(skeleton)},
                             {"labeled_markers", ArrayOf(marker)},
                             {"marker_sets", ArrayOf(set)},
                             {"other_markers", ArrayOf(position)}});
        frame["required"] = {"frame_number", "rigid_bodies"};
        return frame;
    }();
    return schema;
}

}  // namespace kinlume::tools
