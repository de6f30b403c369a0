// Python views of frame snapshots: read-only NumPy arrays over the
// snapshot's buffers, each keeping its snapshot alive.
#pragma once

#include <pybind11/pybind11.h>

#include "FrameSnapshot.h"

namespace kinlume::python {

struct FrameView {
    FramePtr frame;
};

void RegisterFrameTypes(pybind11::module_& module);

// The Python Frame for a snapshot. Needs the interpreter lock.
pybind11::object WrapFrame(FramePtr frame);

}  // namespace kinlume::python
