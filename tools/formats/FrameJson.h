// A frame, the server's description and the model definitions as JSON, in
// the shapes that the recorders and the network outputs share:
// - FrameObject: Kinlume's own full frame ("kinlume.Frame");
// - FrameTransforms: one Foxglove transform from "world" per rigid body and
//   skeleton segment ("foxglove.FrameTransforms");
// - SceneUpdate: Foxglove scene entities, markers as spheres and bones as
//   lines ("foxglove.SceneUpdate");
// and the JSON schemas that describe the three. Every server-supplied text
// is sanitised before it goes in.
//
// The input is a frame copied on the listener thread (tools::FrameSnapshot,
// taken from the object model's frame), so the JSON is built on the thread
// of the output that needs it. Its coordinates are written as they are:
// an output converts the frame to its axes first (FrameAxes.h) and names
// them in the context, which every frame message carries as "axes" (the
// scene in its entities' metadata).
#pragma once

#include <kinlume/Axes.h>
#include <kinlume/KinlumeClientML.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/formats/FrameNames.h"
#include "tools/formats/FrameSnapshot.h"

namespace kinlume::tools {

// The times and texts of a frame's messages.
struct FrameContext {
    int64_t timeNs = 0;                         // the message time: arrival, else when the frame was taken (UTC ns)
    std::optional<int64_t> arrivalUtcNs;        // the frame's arrival on the host's real-time clock, when known
    std::optional<int64_t> arrivalMonotonicNs;  // the same arrival on the monotonic clock
    std::string timecode;                       // "hh:mm:ss:ff.s", or "" when unknown
    std::optional<double> timeS;                // kinlume-stream's time since the run's first frame, s
    Axes axes = Axes::YUpRightHanded;           // the convention of the frame's coordinates
};

// The context of a frame copy in `axes`: its arrival (or the time it was
// taken) and its timecode.
FrameContext ContextOf(const FrameSnapshot& frame, Axes axes);

// Kinlume's frame ("kinlume.Frame"), in the tools' one vocabulary (units in
// the names; guide: "Fields and units"):
// {"frame_number", "time_s" (when given), "arrival_utc_ns", "arrival_utc":
//  {"sec", "nsec"}, "arrival_monotonic_ns" (the three when known), "axes"
//  ("y_up_right_handed" ...), "sample_frame_number", "sample_monotonic_ns",
//  "sample_utc_ns" (a retimed frame's time), "timecode" (null when unknown),
//  "latency_ms",
//  "rigid_bodies": [{"id", "name", "position_m": [x,y,z], "orientation_xyzw":
//  [qx,qy,qz,qw], "mean_error_m", "tracked", "pose_state" (a retimed pose's),
//  "markers": [{"id", "position_m", "size_m"}]}],
//  "skeletons": [{"id", "name", "segments": [like rigid_bodies, with "parent_id"]}],
//  "labeled_markers": [{"id", "position_m", "size_m"}],
//  "marker_sets": [{"name", "markers": [{"name", "position_m"}]}],
//  "other_markers": [[x,y,z], ...]}
// A name the definitions do not give is null; floats are written as the
// shortest text of the float (JsonText).
std::string FrameObjectText(const tools::FrameSnapshot& frame, const FrameNames& names, const FrameContext& context);
// The same appended to `out`, for a writer that keeps its buffer.
void AppendFrameObject(std::string& out, const tools::FrameSnapshot& frame, const FrameNames& names, const FrameContext& context);

// The transform frame of a rigid body or skeleton segment: its name, or
// "rigid_body_ID" / "skeleton_ID_segment_ID" when the definitions give none,
// unique among the bodies and segments (FrameNames::frames).
std::string BodyFrameId(const tools::SnapshotBody& body, const FrameNames& names);

std::string FrameTransformsText(const tools::FrameSnapshot& frame, const FrameNames& names, const FrameContext& context);
std::string SceneUpdateText(const tools::FrameSnapshot& frame, const FrameNames& names, const FrameContext& context);

// One rigid body of the frame (not a skeleton segment) without its markers,
// after the frame's "frame_number", arrival keys (when known), "axes" and
// sample time (when it has one): the keys of its entry in FrameObject's
// "rigid_bodies" but "markers".
std::string RigidBodyText(const tools::FrameSnapshot& frame, const tools::SnapshotBody& body, const FrameNames& names,
                          const FrameContext& context);

// The same messages as values, for a caller that takes them apart (slower:
// the text is parsed).
nlohmann::ordered_json FrameObject(const tools::FrameSnapshot& frame, const FrameNames& names, const FrameContext& context);
nlohmann::ordered_json FrameTransforms(const tools::FrameSnapshot& frame, const FrameNames& names, const FrameContext& context);
nlohmann::ordered_json SceneUpdate(const tools::FrameSnapshot& frame, const FrameNames& names, const FrameContext& context);

// The server's description and the model definitions, as the recordings'
// descriptions and the retained network topics carry them; the offsets in
// the axes that `axes` converts to.
nlohmann::ordered_json ServerJson(const KinlumeML::ServerDescription& server);
nlohmann::ordered_json ModelsJson(const KinlumeML::DataDescriptorList& models, const AxisConversion& axes);

// JSON schemas, named as the messages' schemas are named.
inline constexpr const char* kTransformsSchemaName = "foxglove.FrameTransforms";
inline constexpr const char* kSceneSchemaName = "foxglove.SceneUpdate";
inline constexpr const char* kFrameSchemaName = "kinlume.Frame";
const nlohmann::ordered_json& TransformsSchema();
const nlohmann::ordered_json& SceneSchema();
const nlohmann::ordered_json& FrameSchema();

}  // namespace kinlume::tools
