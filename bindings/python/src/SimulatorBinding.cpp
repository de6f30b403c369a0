// kinlume.Simulator: the simulated tracking server, run in-process.
#include <pybind11/stl.h>

#include <chrono>
#include <memory>
#include <string>

#include "Bindings.h"
#include "LogBridge.h"
#include "Unlocked.h"
#include "SceneOptions.h"
#include "tools/sim/SimServer.h"

namespace py = pybind11;

namespace kinlume::python {

namespace {

class Simulator {
public:
    explicit Simulator(py::kwargs kwargs) {
        py::dict options(kwargs);
        sim::SimOptions o;
        o.commandPort = 0;  // multicast by default, as kinlume-sim and kinlume.Client
        o.quiet = true;
        ApplySceneOptions(options, o.scene);
        auto text = [&](const char* key, std::string& out) {
            if (!options.contains(key)) return;
            out = options[key].cast<std::string>();
            PyDict_DelItemString(options.ptr(), key);
        };
        auto flag = [&](const char* key, bool& out) {
            if (!options.contains(key)) return;
            out = options[key].cast<bool>();
            PyDict_DelItemString(options.ptr(), key);
        };
        std::string protocol = "2.5";
        text("protocol", protocol);
        ParseProtocol(protocol, o.protocol);
        text("local", o.local);
        text("multicast_group", o.multicastGroup);
        flag("unicast", o.unicast);
        bool log = false;
        flag("log", log);
        o.quiet = !log;
        flag("full", o.full);
        if (options.contains("command_port")) {
            o.commandPort = options["command_port"].cast<int>();
            PyDict_DelItemString(options.ptr(), "command_port");
        }
        if (options.contains("data_port")) {
            o.dataPort = options["data_port"].cast<int>();
            PyDict_DelItemString(options.ptr(), "data_port");
        }
        if (options.contains("frames")) {
            o.frames = options["frames"].cast<long>();
            PyDict_DelItemString(options.ptr(), "frames");
        }
        if (options.contains("seconds")) {
            o.seconds = options["seconds"].cast<double>();
            PyDict_DelItemString(options.ptr(), "seconds");
        }
        RejectUnknown(options, "Simulator()");
        if (o.commandPort < 0 || o.commandPort > 65535) throw py::value_error("command_port must be 0 to 65535");
        if (o.dataPort < 1 || o.dataPort > 65535) throw py::value_error("data_port must be 1 to 65535");
        if (o.frames < 0 || o.seconds < 0) throw py::value_error("frames and seconds must not be negative");
        if (o.full) o.scene = sim::FullScene(o.scene, o.Version());
        std::string problem = sim::ValidateScene(o.scene, o.Version());
        if (!problem.empty()) throw py::value_error(problem);

        sim::SimServer::LogSink sink;
        if (log) sink = [](const std::string& line) { OnLibraryLog(Verbosity_Info, line.c_str()); };
        m_Server = std::make_unique<sim::SimServer>(o, sink);
        std::string error;
        const bool started = Unlocked([&] { return m_Server->Start(error); });
        if (!started) {
            m_Server.reset();
            py::object type = py::module_::import("kinlume._errors").attr("ConnectionError");
            PyErr_SetObject(type.ptr(), type("the simulator cannot start: " + error, 3).ptr());
            throw py::error_already_set();
        }
        m_Running = true;
    }

    ~Simulator() { Stop(); }

    void Stop() {
        if (!m_Running) return;
        m_Running = false;
        Unlocked([&] { m_Server->Stop(); });
    }

    bool Running() const { return m_Running; }
    const sim::SimServer& Server() const { return *m_Server; }

    bool WaitFinished(double timeout) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        for (;;) {
            if (Unlocked([&] { return m_Server->WaitFinished(50); })) return true;
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
    }

private:
    std::unique_ptr<sim::SimServer> m_Server;
    bool m_Running = false;
};

}  // namespace

void RegisterSimulator(py::module_& m) {
    // Kept for the life of the process: pybind11 holds on to the text.
    static const std::string doc =
        "A simulated tracking server running in this process, on its own threads.\n\n"
        "Simulator(rate=120, unicast=False, protocol=\"2.5\", local=\"127.0.0.1\", command_port=0,\n"
        "          data_port=" + std::to_string(DEFAULT_DATA_PORT) + ", multicast_group=\"" + DEFAULT_MULTICAST_GROUP +
        "\", rigid_bodies=3,\n"
        "          markers_per_body=4, skeletons=1, skeleton_bodies=5, marker_sets=3,\n"
        "          labeled_markers=16, other_markers=4, first_frame=1, frames=0, seconds=0,\n"
        "          full=False, log=False)\n\n"
        "It starts at once; command_port=0 picks a free port, read it from .command_port.\n"
        "frames / seconds stop the stream after that many (0: no limit). Use it as a context\n"
        "manager, or call stop().";
    py::class_<Simulator>(m, "Simulator", doc.c_str())
        .def(py::init<py::kwargs>())
        .def("stop", &Simulator::Stop, "Stops the server; safe to call more than once.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Simulator& s, py::args) { s.Stop(); })
        .def("wait_finished", &Simulator::WaitFinished, py::arg("timeout"),
             "Waits until the frame or time limit is reached; returns whether it was.")
        .def_property_readonly("command_port", [](const Simulator& s) { return s.Server().CommandPort(); })
        .def_property_readonly("data_port", [](const Simulator& s) { return s.Server().Options().dataPort; })
        .def_property_readonly("multicast_group", [](const Simulator& s) { return s.Server().Options().multicastGroup; })
        .def_property_readonly("local", [](const Simulator& s) { return s.Server().Options().local; })
        .def_property_readonly("unicast", [](const Simulator& s) { return s.Server().Options().unicast; })
        .def_property_readonly("stream_port", [](const Simulator& s) { return s.Server().StreamSourcePort(); })
        .def_property_readonly("frames_sent", [](const Simulator& s) { return s.Server().FramesSent(); })
        .def_property_readonly("clients", [](const Simulator& s) { return s.Server().ClientCount(); })
        .def_property_readonly("protocol", [](const Simulator& s) {
            auto v = s.Server().Version();
            return std::to_string(v.major) + "." + std::to_string(v.minor);
        })
        .def_property_readonly("scene", [](const Simulator& s) {
            const sim::SceneConfig& c = s.Server().Options().scene;
            py::dict scene;
            scene["rigid_bodies"] = c.rigidBodies;
            scene["markers_per_body"] = c.markersPerBody;
            scene["skeletons"] = c.skeletons;
            scene["skeleton_bodies"] = c.skeletonBodies;
            scene["marker_sets"] = sim::MarkerSetCount(c);
            scene["labeled_markers"] = c.labeledMarkers;
            scene["other_markers"] = c.otherMarkers;
            scene["rate"] = c.rate;
            scene["first_frame"] = c.firstFrame;
            return scene;
        }, "The scene's settings, as accepted by the constructor.")
        .def_property_readonly("summary", [](const Simulator& s) { return s.Server().Summary(); })
        .def("__repr__", [](const Simulator& s) {
            return s.Running() ? "<kinlume.Simulator " + s.Server().Summary() + ">" : std::string("<kinlume.Simulator stopped>");
        });
    m.attr("SIMULATOR_PROTOCOLS") = py::cast(sim::SupportedProtocols());
}

}  // namespace kinlume::python
