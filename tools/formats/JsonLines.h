// One frame as one line of JSON, for `kinlume-stream --json | other-tool`.
#pragma once

#include <string>

#include "tools/formats/FrameSnapshot.h"
#include "tools/formats/FrameNames.h"

namespace kinlume::tools {

// {"frame":..,"time_s":..,"arrival_ns":..,"latency":.. (milliseconds),
//  "rigid_bodies":[{"id":..,"name":..,"tracked":..,"position_m":[x,y,z],"quaternion":[qx,qy,qz,qw],
//                   "mean_error_m":..,"markers":[..]}],
//  "skeletons":[{"id":..,"name":..,"segments":[{the fields of a rigid body}]}],
//  "marker_sets":[{"name":..,"markers":[[x,y,z],..]}],"labeled_markers":[{"id":..,"position_m":[..],"size_m":..}],
//  "other_markers":[[x,y,z],..]}
// Names come from the model definitions (null when unknown); texts are made safe.
std::string FrameJson(const FrameSnapshot& frame, const FrameNames& names);
// The same line appended to `out`, for a writer that keeps its buffer.
void AppendFrameJson(std::string& out, const FrameSnapshot& frame, const FrameNames& names);

}  // namespace kinlume::tools
