// Scene and protocol arguments of kinlume.Simulator (also used by the
// test helpers that rebuild what the simulator sent).
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "tools/sim/SimOptions.h"

namespace kinlume::python {

// Applies scene keywords (rigid_bodies, markers_per_body, skeletons,
// skeleton_bodies, marker_sets, labeled_markers, other_markers, rate,
// first_frame) to `scene`; removes the keys it used from `options`.
void ApplySceneOptions(pybind11::dict& options, sim::SceneConfig& scene);
// "2.5" and the like; ValueError for a version the simulator does not play.
void ParseProtocol(const std::string& text, uint8_t protocol[4]);
// ValueError when keywords remain that nobody used.
void RejectUnknown(const pybind11::dict& options, const char* what);

}  // namespace kinlume::python
