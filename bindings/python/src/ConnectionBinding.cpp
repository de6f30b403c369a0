// The private connection type behind kinlume.Client, its frame iterator,
// and the translation of library failures into kinlume's exceptions.
#include <pybind11/stl.h>

#include <cmath>

#include "Bindings.h"
#include "Connection.h"
#include "LogBridge.h"

namespace py = pybind11;

namespace kinlume::python {

namespace {

// Blocking iteration over a connection's queue: ends when it is closed,
// raises TimeoutError when no frame comes within the timeout.
struct FrameIterator {
    std::shared_ptr<Connection> connection;
    double timeout;
    py::object hint;  // called on a timeout; returns text added to the message (or None)
};

const char* ErrorClass(LibraryError::Kind kind) {
    switch (kind) {
        case LibraryError::Kind::Connection: return "ConnectionError";
        case LibraryError::Kind::Request: return "RequestError";
        case LibraryError::Kind::Timeout: return "TimeoutError";
        case LibraryError::Kind::Closed: return "ClosedError";
    }
    return "Error";
}

void SetLibraryError(const LibraryError& error) {
    py::object type = py::module_::import("kinlume._errors").attr(ErrorClass(error.kind));
    py::object value = type(error.message, error.code);
    PyErr_SetObject(type.ptr(), value.ptr());
}

// The next frame: None when the connection is closed (the iteration ends),
// LibraryError(Timeout) when none came within the timeout.
py::object Next(FrameIterator& it) {
    try {
        py::object frame = it.connection->NextFrame(it.timeout);
        if (frame.is_none()) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", it.timeout);
            std::string message = std::string("no frame within ") + seconds + " s";
            if (it.hint && !it.hint.is_none()) {
                py::object extra = it.hint();
                if (!extra.is_none()) message += extra.cast<std::string>();
            }
            throw LibraryError{LibraryError::Kind::Timeout, ErrorCode_Network, message};
        }
        return frame;
    } catch (const LibraryError& error) {
        if (error.kind == LibraryError::Kind::Closed) return py::none();
        throw;
    }
}

// The iterator's slot, called by every for loop: pybind11's method
// dispatcher built two vectors per call, two allocations per frame.
PyObject* NextSlot(PyObject* self) {
    try {
        py::object frame = Next(py::handle(self).cast<FrameIterator&>());
        return frame.is_none() ? nullptr : frame.release().ptr();  // null without an error: StopIteration
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const LibraryError& error) {
        SetLibraryError(error);
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

}  // namespace

void RegisterConnection(py::module_& m) {
    py::register_exception_translator([](std::exception_ptr pointer) {
        try {
            if (pointer) std::rethrow_exception(pointer);
        } catch (const LibraryError& error) {
            SetLibraryError(error);
        }
    });

    py::class_<Connection, std::shared_ptr<Connection>>(m, "_Connection")
        .def(py::init([](std::string server, std::string local, bool unicast, int commandPort, int dataPort,
                         std::string group, size_t queueSize, int axesFrom, int axesTo) {
                 ConnectionOptions options;
                 options.server = std::move(server);
                 options.local = std::move(local);
                 options.unicast = unicast;
                 options.commandPort = commandPort;
                 options.dataPort = dataPort;
                 options.multicastGroup = std::move(group);
                 options.queueSize = queueSize;
                 options.axes = AxisConversion(ToAxes(axesFrom), ToAxes(axesTo));
                 return std::make_shared<Connection>(std::move(options));
             }),
             py::arg("server"), py::arg("local"), py::arg("unicast"), py::arg("command_port"), py::arg("data_port"),
             py::arg("multicast_group"), py::arg("queue_size"), py::arg("axes_from") = 0, py::arg("axes_to") = 0)
        .def("attach_retimer", [](Connection& c, std::shared_ptr<Retimer> retimer) { c.AttachRetimer(std::move(retimer)); },
             py::arg("retimer").none(true))
        .def("start", &Connection::Start)
        .def("close", &Connection::Close)
        .def_property_readonly("closed", &Connection::IsClosed)
        .def("set_dispatcher", &Connection::SetDispatcher)
        .def("next_frame", &Connection::NextFrame, py::arg("timeout"))
        .def("try_frame", &Connection::TryFrame)
        .def("command", &Connection::Command, py::arg("text"), py::arg("tries"), py::arg("timeout_ms"))
        .def("send_message", &Connection::SendMessage)
        .def("poll", &Connection::Poll)
        .def("models", &Connection::Models)
        .def("server", &Connection::Server)
        .def("wake_fd", [](Connection& c) { return c.Queue().WakeDescriptor(); })
        .def("drain_wake", [](Connection& c) { c.Queue().DrainWake(); })
        .def_property_readonly("dropped", [](Connection& c) { return c.Queue().Dropped(); })
        .def_property_readonly("received", [](Connection& c) { return c.Queue().Received(); })
        .def_property_readonly("queued", [](Connection& c) { return c.Queue().Size(); })
        .def_property_readonly("queue_size", [](Connection& c) { return c.Queue().Capacity(); })
        .def("frames",
             [](std::shared_ptr<Connection> c, double timeout, py::object hint) {
                 if (std::isnan(timeout)) throw py::value_error("timeout must be a number of seconds, not NaN");
                 return FrameIterator{std::move(c), timeout, std::move(hint)};
             },
             py::arg("timeout"), py::arg("hint") = py::none());

    py::class_<FrameIterator> iterator(m, "FrameIterator", "Blocking iteration over received frames (see Client.frames).");
    iterator.def("__iter__", [](py::object self) { return self; }).def("__next__", [](FrameIterator& it) {
        py::object frame = Next(it);
        if (frame.is_none()) throw py::stop_iteration();
        return frame;
    });
    reinterpret_cast<PyTypeObject*>(iterator.ptr())->tp_iternext = &NextSlot;
    PyType_Modified(reinterpret_cast<PyTypeObject*>(iterator.ptr()));

    m.def("_set_log_handler", &SetLogHandler, "Sets the function that receives (level, text) of library messages.");
    m.def("_flush_log", &FlushLog, "Hands queued library messages to the log handler.");
    m.def("_shutdown", &MarkPythonShutdown, "Keeps library threads away from Python from now on.");
    m.def("_set_verbosity", [](int level) { KinlumeClient().SetVerbosityLevel(level); });
}

}  // namespace kinlume::python
