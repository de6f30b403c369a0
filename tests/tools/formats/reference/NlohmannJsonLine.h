// kinlume-stream's JSON line as it was built with nlohmann::json (keys
// sorted by its std::map), kept as the reference that the direct writer must
// match byte for byte and as the benchmarks' baseline.
#pragma once

#include <string>

#include "tools/formats/FrameSnapshot.h"
#include "tools/formats/FrameNames.h"

namespace kinlume::test::reference {

std::string NlohmannFrameLine(const tools::FrameSnapshot& frame, const tools::FrameNames& names);

}  // namespace kinlume::test::reference
