// Python views of frame snapshots: read-only NumPy arrays over the
// snapshot's buffers, each keeping its snapshot alive.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "FrameSnapshot.h"

namespace kinlume::python {

// Rigid-body names (UTF-8) to IDs, from the newest model definitions.
using RigidBodyNames = std::map<std::string, int32_t>;
using RigidBodyNamesPtr = std::shared_ptr<const RigidBodyNames>;

struct FrameView {
    FramePtr frame;
    RigidBodyNamesPtr names;  // null while no model definitions were read
};

void RegisterFrameTypes(pybind11::module_& module);

// The Python Frame for a snapshot. Needs the interpreter lock.
pybind11::object WrapFrame(FramePtr frame, RigidBodyNamesPtr names = nullptr);

}  // namespace kinlume::python
