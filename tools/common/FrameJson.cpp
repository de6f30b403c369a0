#include "tools/common/FrameJson.h"

#include <set>

#include "tools/common/Sanitize.h"

namespace kinlume::tools {

namespace {

using json = nlohmann::ordered_json;
using stream::FrameSnapshot;
using stream::SnapshotBody;
using stream::SnapshotMarker;

constexpr double kDefaultMarkerSize = 0.014;  // m, for markers whose size is not sent
constexpr double kBoneThickness = 0.01;       // m
constexpr int kLineList = 2;                  // foxglove.LineType LINE_LIST

// A server-supplied name: trailing padding removed, made safe.
std::string Text(const std::string& name) {
    // An empty or all-blank name has no such position and becomes "". For "Hip" followed by two
    // blanks, end is 2 and the first 3 characters are kept.
    size_t end = name.find_last_not_of(' ');
    return end == std::string::npos ? "" : Sanitize(std::string_view(name).substr(0, end + 1));
}

// Objects and arrays built by moving each value in: nlohmann's initializer
// lists copy every nested value, which costs the most at hundreds of bodies
// and markers per frame.
void Put(json&) {}

template <class Value, class... Rest>
void Put(json& object, const char* key, Value&& value, Rest&&... rest) {
    object[key] = json(std::forward<Value>(value));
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
    (list.emplace_back(values), ...);
    return array;
}

json Position(const SnapshotMarker& m) { return Arr(m.x, m.y, m.z); }

json Time(int64_t ns) {
    if (ns < 0) ns = 0;
    return Obj("sec", ns / 1000000000, "nsec", ns % 1000000000);
}

// A rotation has at least one part that is not zero, so four zeros can stand for "not tracked".
// One nonzero part is enough to count as tracked.
bool Tracked(const SnapshotBody& b) { return b.qx != 0 || b.qy != 0 || b.qz != 0 || b.qw != 0; }

json NameOrNull(const std::string* name) { return name ? json(*name) : json(nullptr); }

// The result points into the map, so it is good only while the map keeps that entry. Null for an
// unknown key goes straight to StringOrNull, and looking up adds nothing to the map.
template <class Map, class Key>
const std::string* Find(const Map& map, const Key& key) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

json Markers(const std::vector<SnapshotMarker>& markers) {
    json list = json::array();
    for (const SnapshotMarker& m : markers) list.push_back(Obj("id", m.id, "position", Position(m), "size", m.size));
    return list;
}

json Body(const SnapshotBody& b, const std::string* name) {
    return Obj("id", b.id, "name", NameOrNull(name), "position", Arr(b.x, b.y, b.z), "orientation", Arr(b.qx, b.qy, b.qz, b.qw),
               "mean_error", b.meanError, "tracked", Tracked(b), "markers", Markers(b.markers));
}

json Vec(double x, double y, double z) { return Obj("x", x, "y", y, "z", z); }
json Quat(double x, double y, double z, double w) { return Obj("x", x, "y", y, "z", z, "w", w); }
json Color(double r, double g, double b, double a) { return Obj("r", r, "g", g, "b", b, "a", a); }
json Identity() { return Quat(0, 0, 0, 1); }

json Sphere(const SnapshotMarker& m, const json& color) {
    const double size = m.size > 0 ? m.size : kDefaultMarkerSize;
    return Obj("pose", Obj("position", Vec(m.x, m.y, m.z), "orientation", Identity()), "size", Vec(size, size, size), "color", color);
}

// An entity with every primitive list present, as Foxglove's readers expect.
json Entity(const std::string& id, const FrameContext& context) {
    json entity = Obj("timestamp", Time(context.timeNs), "frame_id", "world", "id", id, "lifetime", Time(0), "frame_locked", false,
                      "metadata", json::array());
    for (const char* list : {"arrows", "cubes", "spheres", "cylinders", "lines", "triangles", "texts", "models"})
        entity[list] = json::array();
    return entity;
}

// --- schema fragments, after Foxglove's published JSON schemas -----------

json Number() { return {{"type", "number"}}; }
json Integer() { return {{"type", "integer"}}; }
json String() { return {{"type", "string"}}; }
json Boolean() { return {{"type", "boolean"}}; }

// An empty title or description is left out instead of written as "", which FrameSchema uses for
// its inner objects. The properties' braces become a JSON object because each element is a pair
// that starts with a string.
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

// Serves both points in time and durations, told apart by the title. The limits agree with what
// Time writes: no negative parts, and nsec below one second.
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
    // The position in this list is the value on the wire: LINE_STRIP 0, LINE_LOOP 1, LINE_LIST 2.
    // The last has to equal kLineList, which SceneUpdateText writes, so the order must be kept.
    const char* names[] = {"LINE_STRIP", "LINE_LOOP", "LINE_LIST"};
    for (int k = 0; k < 3; ++k) choices.push_back({{"title", names[k]}, {"const", k}});
    return {{"title", "foxglove.LineType"}, {"description", "An enumeration indicating how input points should be interpreted to create lines"},
            {"oneOf", choices}};
}

// The primitives that Kinlume does not send, described by their title only.
json OtherPrimitive(const std::string& title) { return ArrayOf({{"title", title}, {"type", "object"}}); }

}  // namespace

// Builds the tables that the frame writers look names up in. They are a snapshot of the
// descriptions given, so they have to be built again when the models change. Descriptions of other
// kinds than the three handled here are passed over.
FrameNames NamesFromModels(const KinlumeML::DataDescriptorList& models) {
    FrameNames names;
    for (const auto& model : models) {
        // The list may hold empty entries; they must be skipped before the type is read.
        if (!model) continue;
        // The type field decides which class the entry is cast to; static_cast does not check it.
        if (model->type == KinlumeML::eMarkerSetData) {
            const auto& set = static_cast<const KinlumeML::MarkerSet&>(*model);
            // Frames carry the set's name as sent, padding removed but not escaped.
            std::string key = set.Name.substr(0, set.Name.find_last_not_of(' ') + 1);
            std::vector<std::string>& list = names.setMarkers[key];
            // Stops at the smaller of the declared count and the names present: with nMarkers 5
            // and 3 names, 3 are read. A missing name still takes its place as an empty string, so
            // that entry k belongs to marker k of the set in a frame; FrameObjectText writes it as
            // null.
            for (int j = 0; j < set.nMarkers && j < static_cast<int>(set.MarkerNames.size()); ++j)
                list.push_back(set.MarkerNames[j] ? Sanitize(*set.MarkerNames[j]) : std::string());
        } else if (model->type == KinlumeML::eRigidbodyData) {
            const auto& b = static_cast<const KinlumeML::RigidBody&>(*model);
            // A body id that comes twice keeps the later name.
            names.bodies[b.ID] = Text(b.Name);
        } else if (model->type == KinlumeML::eSkeletonData) {
            const auto& skeleton = static_cast<const KinlumeML::Skeleton&>(*model);
            names.skeletons[skeleton.ID] = Text(skeleton.Name);
            // The same double limit as for marker names: the declared count is not relied on to
            // match the list.
            for (int j = 0; j < skeleton.nRigidBodies && j < static_cast<int>(skeleton.RigidBodies.size()); ++j) {
                const auto& segment = skeleton.RigidBodies[j];
                // The key includes the skeleton, because segments of two skeletons may have the
                // same id: segment 1 of skeleton 1 and segment 1 of skeleton 2 are separate
                // entries.
                names.segments[{skeleton.ID, segment.ID}] = Text(segment.Name);
                // Stored as sent, without a check that such a segment exists; SceneUpdateText
                // copes with a parent it cannot find.
                names.segmentParents[{skeleton.ID, segment.ID}] = segment.parentID;
            }
        }
    }
    return names;
}

// Skeleton 0 marks a rigid body of its own; any other value is the skeleton that a segment belongs
// to. An unknown or empty name gives way to a made-up one: body 7 becomes "rigid_body_7", and
// segment 7 of skeleton 2 becomes "skeleton_2_segment_7". Two bodies of the same name get the same
// id here; FrameTransformsText tells them apart.
std::string BodyFrameId(const SnapshotBody& b, const FrameNames& names) {
    const std::string* name = b.skeleton == 0 ? Find(names.bodies, b.id) : Find(names.segments, std::pair{b.skeleton, b.id});
    if (name && !name->empty()) return *name;
    return b.skeleton == 0 ? "rigid_body_" + std::to_string(b.id)
                           : "skeleton_" + std::to_string(b.skeleton) + "_segment_" + std::to_string(b.id);
}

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
    for (const stream::SnapshotSet& s : f.sets) {
        auto defined = names.setMarkers.find(s.name);
        json markers = json::array();
        for (size_t j = 0; j < s.markers.size(); ++j) {
            const bool named = defined != names.setMarkers.end() && j < defined->second.size() && !defined->second[j].empty();
            markers.push_back(Obj("name", named ? json(defined->second[j]) : json(nullptr), "position", Position(s.markers[j])));
        }
        sets.push_back(Obj("name", Sanitize(s.name), "markers", std::move(markers)));
    }
    json others = json::array();
    for (const SnapshotMarker& m : f.others) others.push_back(Position(m));
    json frame = {{"frame_number", f.frame}};
    if (context.arrivalNs) frame["arrival_ns"] = *context.arrivalNs;
    frame["timecode"] = context.timecode.empty() ? json(nullptr) : json(Sanitize(context.timecode));
    frame["latency"] = f.latency;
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
    const json labeled = Color(0.2, 0.6, 1.0, 1.0);
    const json other = Color(0.7, 0.7, 0.7, 1.0);
    const json bodyMarker = Color(0.3, 0.9, 0.4, 1.0);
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
        entity["lines"].push_back(Obj("type", kLineList, "pose", Obj("position", Vec(0, 0, 0), "orientation", Identity()), "thickness",
                                      kBoneThickness, "scale_invariant", false, "points", std::move(points), "color",
                                      Color(1.0, 0.6, 0.1, 1.0), "colors", json::array(), "indices", json::array()));
        entities.push_back(std::move(entity));
    }
    return Obj("deletions", json::array(), "entities", std::move(entities));
}

json ServerJson(const KinlumeML::ServerDescription& s) {
    const auto& a = s.HostComputerAddress;
    std::string address;
    for (size_t k = 0; k < a.size() && k < 4; ++k) {
        if (k) address += '.';
        address += std::to_string(a[k]);
    }
    return {{"application", Text(s.HostApp)},
            {"application_version", s.HostAppVersion},
            {"protocol_version", s.KinlumeVersion},
            {"host_name", Text(s.HostComputerName)},
            {"address", address}};
}

json ModelsJson(const KinlumeML::DataDescriptorList& list) {
    // Shared by rigid bodies and skeleton segments, so both have the same keys, parent_id
    // included.
    auto body = [](const KinlumeML::RigidBody& b) {
        return json{{"name", Text(b.Name)}, {"id", b.ID}, {"parent_id", b.parentID}, {"offset_m", {b.offsetx, b.offsety, b.offsetz}}};
    };
    json models = json::array();
    for (const auto& model : list) {
        if (!model) continue;
        if (model->type == KinlumeML::eMarkerSetData) {
            const auto& set = static_cast<const KinlumeML::MarkerSet&>(*model);
            json names = json::array();
            // A marker without a name is null in this list, so the positions still match the set's
            // markers.
            for (int j = 0; j < set.nMarkers && j < static_cast<int>(set.MarkerNames.size()); ++j)
                names.push_back(set.MarkerNames[j] ? json(Sanitize(*set.MarkerNames[j])) : json(nullptr));
            models.push_back({{"kind", "marker_set"}, {"name", Text(set.Name)}, {"markers", names}});
        } else if (model->type == KinlumeML::eRigidbodyData) {
            json b = body(static_cast<const KinlumeML::RigidBody&>(*model));
            // Added after the shared keys, and so written last; segments have no kind, as their
            // skeleton carries it.
            b["kind"] = "rigid_body";
            models.push_back(b);
        } else if (model->type == KinlumeML::eSkeletonData) {
            const auto& skeleton = static_cast<const KinlumeML::Skeleton&>(*model);
            json segments = json::array();
            for (int j = 0; j < skeleton.nRigidBodies && j < static_cast<int>(skeleton.RigidBodies.size()); ++j)
                segments.push_back(body(skeleton.RigidBodies[j]));
            models.push_back({{"kind", "skeleton"}, {"name", Text(skeleton.Name)}, {"id", skeleton.ID}, {"segments", segments}});
        }
    }
    return models;
}

const json& TransformsSchema() {
    // Built on the first call and kept for the rest of the program, so the reference stays good
    // and later calls cost nothing. The language makes that first call safe from several threads
    // at once.
    static const json schema = [] {
        json transform = Object("foxglove.FrameTransform", "A transform between two reference frames in 3D space",
                                {{"timestamp", TimeSchema("time", "Timestamp of transform")},
                                 {"parent_frame_id", String()},
                                 {"child_frame_id", String()},
                                 {"translation", Vector3Schema("Translation component of the transform")},
                                 {"rotation", QuaternionSchema("Rotation component of the transform")}});
        // Added afterwards because String takes no description.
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
        // The keys have to match those written by EntityUpToSpheres, EntitySpheresToLines and
        // EntityEnd together.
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
        // Described for the schema's sake: SceneUpdateText writes its list of deletions empty.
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
        // Equal lower and upper limits fix the length, so a position is a list of exactly three
        // numbers, and an orientation one of four.
        json vec3 = {{"type", "array"}, {"items", Number()}, {"minItems", 3}, {"maxItems", 3}};
        json quat = {{"type", "array"}, {"items", Number()}, {"minItems", 4}, {"maxItems", 4}};
        // Null is allowed because names and the timecode may be unknown, and FrameObjectText then
        // writes null instead of leaving the key out.
        json nullableString = {{"type", json::array({"string", "null"})}};
        json marker = Object("", "", {{"id", Integer()}, {"position", vec3}, {"size", Number()}});
        json body = Object("", "A rigid body or skeleton segment",
                           {{"id", Integer()},
                            {"name", nullableString},
                            {"position", vec3},
                            {"orientation", quat},
                            {"mean_error", Number()},
                            {"tracked", Boolean()},
                            {"markers", ArrayOf(marker)}});
        // A copy of its own, so adding parent_id here leaves the schema of rigid bodies unchanged.
        json segment = body;
        segment["properties"]["parent_id"] = {{"type", json::array({"integer", "null"})}};
        json skeleton = Object("", "", {{"id", Integer()}, {"name", nullableString}, {"segments", ArrayOf(segment)}});
        json setMarker = Object("", "", {{"name", nullableString}, {"position", vec3}});
        json set = Object("", "", {{"name", String()}, {"markers", ArrayOf(setMarker)}});
        json frame = Object(kFrameSchemaName, "One frame of motion-capture data; positions in metres",
                            {{"frame_number", Integer()},
                             {"arrival_ns", {{"type", "integer"}, {"description", "Arrival on the host's real-time clock, ns since 1970"}}},
                             {"timecode", nullableString},
                             {"latency", {{"type", "number"}, {"description", "Latency reported by the server, ms"}}},
                             {"rigid_bodies", ArrayOf(body)},
                             {"skeletons", ArrayOf(skeleton)},
                             {"labeled_markers", ArrayOf(marker)},
                             {"marker_sets", ArrayOf(set)},
                             {"other_markers", ArrayOf(vec3)}});
        // A key that may be absent, such as arrival_ns, must not be listed here, or frames without
        // it would fail validation.
        frame["required"] = {"frame_number", "rigid_bodies"};
        return frame;
    }();
    return schema;
}

}  // namespace kinlume::tools
