// One frame as one line of JSON, for `kinlume-stream --json | other-tool`.
#pragma once

#include <map>
#include <string>

#include "tools/stream/FrameSnapshot.h"

namespace kinlume::stream {

// {"frame":..,"time_s":..,"arrival_ns":..,"latency":..,"rigid_bodies":[{"id":..,"name":..,"skeleton_id":..,
//  "tracked":..,"position_m":[x,y,z],"quaternion":[qx,qy,qz,qw],"mean_error_m":..,"markers":[..]}],
//  "marker_sets":[{"name":..,"markers":[[x,y,z],..]}],"labeled_markers":[{"id":..,"position_m":[..],"size_m":..}],
//  "other_markers":[[x,y,z],..]}
// Names come from `names` (rigid body ID -> name); texts are made safe.
std::string FrameJson(const FrameSnapshot& frame, const std::map<int32_t, std::string>& names);

}  // namespace kinlume::stream
