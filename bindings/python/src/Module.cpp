// kinlume._kinlume: the extension module under the kinlume package.
#include <kinlume/KinlumeClient.h>

#include "Bindings.h"
#include "Connection.h"
#include "LogBridge.h"

namespace py = pybind11;

PYBIND11_MODULE(_kinlume, m) {
    m.doc() = "Native part of the kinlume package; use the names exported by kinlume.";
    kinlume::python::RememberInterpreter();
    kinlume::python::InstallLogBridge();
    kinlume::python::RegisterFrameTypes(m);
    kinlume::python::RegisterConnection(m);
    kinlume::python::RegisterEuler(m);
    kinlume::python::RegisterSimulator(m);
    py::module_ testing = m.def_submodule("_testing", "Helpers for the package's tests and benchmark.");
    kinlume::python::RegisterTesting(testing);
    unsigned char version[4] = {};
    kinlume::KinlumeClient().KinlumeVersion(version);
    m.attr("library_version") = py::make_tuple(version[0], version[1], version[2], version[3]);
}
