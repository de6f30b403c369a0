// kinlume._kinlume: the extension module under the kinlume package.
#include <kinlume/KinlumeClient.h>
#include <kinlume/kinlume.h>

#include "Bindings.h"
#include "Connection.h"
#include "LogBridge.h"
#include "protocol/ProtocolVersion.h"

namespace py = pybind11;

PYBIND11_MODULE(_kinlume, m) {
    m.doc() = "Native part of the kinlume package; use the names exported by kinlume.";
    kinlume::python::RememberInterpreter();
    kinlume::python::InstallLogBridge();
    kinlume::python::RegisterFrameTypes(m);
    kinlume::python::RegisterConnection(m);
    kinlume::python::RegisterEuler(m);
    kinlume::python::RegisterAxes(m);
    kinlume::python::RegisterRetimer(m);
    kinlume::python::RegisterSimulator(m);
    unsigned char version[4] = {};
    kinlume::KinlumeClient().KinlumeVersion(version);
    m.attr("library_version") = py::make_tuple(version[0], version[1], version[2], version[3]);
    m.attr("DEFAULT_COMMAND_PORT") = kinlume::DEFAULT_COMMAND_PORT;
    m.attr("DEFAULT_DATA_PORT") = kinlume::DEFAULT_DATA_PORT;
    m.attr("DEFAULT_MULTICAST_GROUP") = kinlume::DEFAULT_MULTICAST_GROUP;
    m.attr("DEFAULT_REQUEST_TRIES") = kinlume::DEFAULT_REQUEST_TRIES;
    m.attr("DEFAULT_REQUEST_TIMEOUT_MS") = kinlume::DEFAULT_REQUEST_TIMEOUT_MS;
    m.attr("MAX_MESSAGE_LENGTH") = kinlume::MAX_MESSAGE_LENGTH;
    m.def("result_text", &kinlume_result_text, py::arg("code"),
          "The library's words for a result code (an Error's .code), as every interface of the library writes them.");
    // Which version-dependent fields a server of this protocol version
    // sends, as the library decodes them: the tests ask here rather than
    // restate the rules.
    m.def(
        "_protocol_content",
        [](uint8_t major, uint8_t minor) {
            const kinlume::ProtocolVersion v{major, minor};
            py::dict content;
            content["marker_details"] = kinlume::CarriesMarkerDetails(v);
            content["skeletons"] = kinlume::CarriesSkeletons(v);
            content["labeled_markers"] = kinlume::CarriesLabeledMarkers(v);
            content["rigid_body_names"] = kinlume::CarriesRigidBodyNames(v);
            return content;
        },
        py::arg("major"), py::arg("minor"));
}
