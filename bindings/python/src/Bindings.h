// The parts of the extension module, each registered by its own file.
#pragma once

#include <pybind11/pybind11.h>

namespace kinlume::python {

void RegisterFrameTypes(pybind11::module_& module);
void RegisterConnection(pybind11::module_& module);
void RegisterEuler(pybind11::module_& module);
void RegisterSimulator(pybind11::module_& module);

}  // namespace kinlume::python
