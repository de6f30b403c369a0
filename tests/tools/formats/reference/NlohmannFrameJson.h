// The frame messages as nlohmann::ordered_json built them (see the .cpp).
#pragma once

#include <nlohmann/json.hpp>

#include "tools/formats/FrameJson.h"

namespace kinlume::test::reference {

nlohmann::ordered_json FrameObject(const tools::FrameSnapshot& frame, const tools::FrameNames& names, const tools::FrameContext& context);
nlohmann::ordered_json FrameTransforms(const tools::FrameSnapshot& frame, const tools::FrameNames& names,
                                       const tools::FrameContext& context);
nlohmann::ordered_json SceneUpdate(const tools::FrameSnapshot& frame, const tools::FrameNames& names, const tools::FrameContext& context);

}  // namespace kinlume::test::reference
