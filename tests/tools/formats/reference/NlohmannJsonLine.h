// kinlume-stream's JSON line built as an nlohmann::ordered_json value: the
// reference frame object with "time_s" (see NlohmannFrameJson.cpp), kept as
// the reference of the direct writer and as the benchmarks' baseline.
#pragma once

#include <kinlume/Axes.h>

#include <string>

#include "tools/formats/FrameSnapshot.h"
#include "tools/formats/FrameNames.h"

namespace kinlume::test::reference {

std::string NlohmannFrameLine(const tools::FrameSnapshot& frame, const tools::FrameNames& names, Axes axes);

}  // namespace kinlume::test::reference
