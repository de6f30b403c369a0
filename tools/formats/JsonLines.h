// One frame as one line of JSON, for `kinlume-stream --json | other-tool`:
// Kinlume's frame object (FrameJson.h, as MQTT, Foxglove and MCAP carry it)
// with "time_s", the frame's arrival since the run's first frame, after
// its "frame_number"; `axes` names the convention of the frame's coordinates.
#pragma once

#include <kinlume/Axes.h>

#include <string>

#include "tools/formats/FrameSnapshot.h"
#include "tools/formats/FrameNames.h"

namespace kinlume::tools {

std::string FrameJson(const FrameSnapshot& frame, const FrameNames& names, Axes axes);
// The same line appended to `out`, for a writer that keeps its buffer.
void AppendFrameJson(std::string& out, const FrameSnapshot& frame, const FrameNames& names, Axes axes);

}  // namespace kinlume::tools
