#include "SceneOptions.h"

#include <algorithm>

namespace py = pybind11;

namespace kinlume::python {

namespace {

bool Take(py::dict& options, const char* key, int& out) {
    if (!options.contains(key)) return false;
    py::object value = options[key];
    if (py::isinstance<py::bool_>(value) || !py::isinstance<py::int_>(value))
        throw py::type_error(std::string(key) + " must be an int");
    out = value.cast<int>();
    PyDict_DelItemString(options.ptr(), key);
    return true;
}

}  // namespace

void ApplySceneOptions(py::dict& options, sim::SceneConfig& scene) {
    Take(options, "rigid_bodies", scene.rigidBodies);
    Take(options, "markers_per_body", scene.markersPerBody);
    Take(options, "skeletons", scene.skeletons);
    Take(options, "skeleton_bodies", scene.skeletonBodies);
    Take(options, "marker_sets", scene.markerSets);
    Take(options, "labeled_markers", scene.labeledMarkers);
    Take(options, "other_markers", scene.otherMarkers);
    Take(options, "rate", scene.rate);
    int first = scene.firstFrame;
    if (Take(options, "first_frame", first)) scene.firstFrame = first;
}

void ParseProtocol(const std::string& text, uint8_t protocol[4]) {
    const auto& versions = sim::SupportedProtocols();
    if (std::find(versions.begin(), versions.end(), text) == versions.end()) {
        std::string known;
        for (const auto& v : versions) {
            if (!known.empty()) known += ", ";
            known += v;
        }
        throw py::value_error("protocol must be one of " + known + ", got \"" + text + "\"");
    }
    protocol[0] = static_cast<uint8_t>(text[0] - '0');
    protocol[1] = static_cast<uint8_t>(text[2] - '0');
    protocol[2] = 0;
    protocol[3] = 0;
}

void RejectUnknown(const py::dict& options, const char* what) {
    if (options.empty()) return;
    std::string names;
    for (auto item : options) {
        if (!names.empty()) names += ", ";
        names += py::str(item.first).cast<std::string>();
    }
    throw py::type_error(std::string(what) + " got unexpected keyword arguments: " + names);
}

}  // namespace kinlume::python
