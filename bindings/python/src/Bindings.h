// The parts of the extension module, each registered by its own file.
#pragma once

#include <kinlume/Axes.h>
#include <pybind11/pybind11.h>

namespace kinlume::python {

void RegisterFrameTypes(pybind11::module_& module);
void RegisterConnection(pybind11::module_& module);
void RegisterEuler(pybind11::module_& module);
void RegisterSimulator(pybind11::module_& module);
void RegisterRetimer(pybind11::module_& module);
void RegisterAxes(pybind11::module_& module);

// A kinlume.Axes value as the library's; raises ValueError for another number.
Axes ToAxes(int value);

}  // namespace kinlume::python
