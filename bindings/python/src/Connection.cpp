#include "Connection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "FrameTypes.h"
#include "LogBridge.h"
#include "Unlocked.h"

namespace py = pybind11;

namespace kinlume::python {

namespace {

std::atomic<bool> g_PythonShutdown{false};

// Longest wait without the interpreter lock before signal handlers get a
// chance to run (Ctrl-C ends a blocking wait within this time).
constexpr double kWaitSliceSeconds = 0.05;
constexpr double kCommandRunSeconds = 0.2;

// The library writes a dotted quad back into address texts: at least 16 bytes.
std::vector<char> AddressBuffer(const std::string& text) {
    std::vector<char> buffer(std::max<size_t>(text.size() + 1, 16), '\0');
    std::memcpy(buffer.data(), text.data(), text.size());
    return buffer;
}

py::str Text(const char* bytes, size_t capacity) {
    const size_t length = strnlen(bytes, capacity);
    PyObject* text = PyUnicode_DecodeUTF8(bytes, static_cast<Py_ssize_t>(length), "replace");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

py::tuple Version(const uint8_t version[4]) { return py::make_tuple(version[0], version[1], version[2], version[3]); }

py::tuple RigidBodyModel(const sRigidBodyDescription& body, const AxisConversion& axes) {
    // The list is the library's, shared for the life of the process: its offsets are converted in a copy.
    float offset[3] = {body.offsetx, body.offsety, body.offsetz};
    axes.Position(offset);
    return py::make_tuple("rigid_body", Text(body.Name, MAX_NAMELENGTH), body.ID, body.parentID,
                          py::make_tuple(offset[0], offset[1], offset[2]));
}

PyInterpreterState* g_Interpreter = nullptr;

bool InterpreterFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

// The Python thread state of a listener thread: made at its first frame and
// kept, because making one per frame (as PyGILState_Ensure does on a thread
// Python did not start) costs more than the callback's own work. Deleted
// when the thread ends, while Python is still there.
struct ListenerThreadState {
    PyThreadState* state = nullptr;
    ListenerThreadState() = default;
    ListenerThreadState(const ListenerThreadState&) = delete;
    ListenerThreadState& operator=(const ListenerThreadState&) = delete;
    ~ListenerThreadState() {
        if (state == nullptr || !PythonAvailable()) return;
        PyEval_RestoreThread(state);
        PyThreadState_Clear(state);
        PyThreadState_DeleteCurrent();
    }
};

thread_local ListenerThreadState t_ListenerState;

}  // namespace

void RememberInterpreter() { g_Interpreter = PyInterpreterState_Get(); }

bool PythonAvailable() { return !g_PythonShutdown.load() && !InterpreterFinalizing(); }

void MarkPythonShutdown() { g_PythonShutdown = true; }

Connection::Connection(ConnectionOptions options) : m_Options(std::move(options)), m_Queue(m_Options.queueSize) {}

Connection::~Connection() {
    Close();
    if (m_Client) {
        if (std::this_thread::get_id() == m_ListenerThread.load()) {
            // The last reference went away inside the frame callback: the
            // listener is this thread, so the client is released elsewhere
            // once this callback has returned.
            std::thread([client = m_Client.release()] { delete client; }).detach();
        } else {
            Unlocked([&] { m_Client.reset(); });
        }
    }
    if (PyGILState_Check()) m_Dispatcher = py::object();
    else m_Dispatcher.release();  // without the lock the reference cannot be dropped safely
}

void Connection::Start() {
    // A second start would replace the running client while holding the
    // interpreter lock, and its destruction would wait for a listener that
    // waits for that lock in the frame callback.
    if (m_Client || m_Closed) {
        throw LibraryError{LibraryError::Kind::Connection, ErrorCode_Internal,
                           m_Closed ? "the client is closed" : "the connection is already started"};
    }
    m_Client = std::make_unique<KinlumeClient>(m_Options.unicast ? ConnectionType_Unicast : ConnectionType_Multicast);
    m_Client->SetDataCallback(&Connection::OnFrame, this);
    if (!m_Options.unicast) m_Client->SetMulticastGroup(m_Options.multicastGroup.c_str());
    std::vector<char> local = AddressBuffer(m_Options.local);
    std::vector<char> server = AddressBuffer(m_Options.server);
    int result = 0;
    std::string error;
    Unlocked([&] {
        LogCapture capture;
        result = m_Client->Initialize(local.data(), server.data(), m_Options.commandPort, m_Options.dataPort);
        error = capture.LastError();
        if (result != ErrorCode_OK) m_Client.reset();  // also ends a listener that a failed start left running
    });
    FlushLog();
    if (result != ErrorCode_OK) {
        m_Closed = true;
        m_Queue.Close();
        if (error.empty()) error = "the connection could not be started";
        throw LibraryError{LibraryError::Kind::Connection, result, error};
    }
    m_Started = true;
}

void Connection::Close() {
    if (m_Closed.exchange(true)) return;
    m_HasDispatcher = false;
    m_Queue.Close();
    Shutdown();
    if (PyGILState_Check()) {
        m_Dispatcher = py::object();
        FlushLog();
    }
}

void Connection::Shutdown() {
    Unlocked([&] {
        std::lock_guard lock(m_RequestMutex);
        if (m_Started.exchange(false) && m_Client) m_Client->Uninitialize();
    });
}

void Connection::RequireOpen() const {
    if (m_Closed) throw LibraryError{LibraryError::Kind::Closed, ErrorCode_NoCore, "the client is closed"};
}

void Connection::AttachRetimer(std::shared_ptr<Retimer> retimer) {
    std::shared_ptr<Retimer> previous;
    {
        std::lock_guard lock(m_RetimerMutex);
        previous = std::exchange(m_Retimer, std::move(retimer));
    }
}

void Connection::SetDispatcher(py::object owner) {
    if (!owner.is_none() && !PyWeakref_CheckRef(owner.ptr())) throw py::type_error("expected a weak reference or None");
    m_HasDispatcher = false;
    m_Dispatcher = owner.is_none() ? py::object() : std::move(owner);
    m_HasDispatcher = static_cast<bool>(m_Dispatcher) && !m_Closed;
}

FrameContent Connection::ServerContent() {
    sServerDescription description{};
    if (m_Client->GetServerDescription(&description) != ErrorCode_OK) return FrameContent{};
    return FrameContent::ForVersion({description.KinlumeVersion[0], description.KinlumeVersion[1]});
}

void Connection::OnFrame(sFrameOfMocapData* frame, void* user) {
    auto* self = static_cast<Connection*>(user);
    if (frame == nullptr || self->m_Closed) return;
    self->m_ListenerThread = std::this_thread::get_id();
    sFrameArrival arrival{};
    self->m_Client->GetFrameArrival(&arrival);  // the callback's own frame
    // The record is the listener's until the next frame: converted in place.
    self->m_Options.axes.Frame(*frame);
    std::shared_ptr<Retimer> retimer;
    {
        std::lock_guard lock(self->m_RetimerMutex);
        retimer = self->m_Retimer;
    }
    if (retimer) retimer->Feed(*frame, arrival);
    const FrameContent content = self->m_FrameContent.For(MonotonicSeconds(), [self] { return self->ServerContent(); });
    FramePtr snapshot = SnapshotFrame(*frame, content, arrival);
    self->m_Queue.Push(snapshot);
    if (self->m_HasDispatcher && PythonAvailable()) self->Dispatch(snapshot);
}

void Connection::Dispatch(const FramePtr& frame) {
    if (t_ListenerState.state == nullptr) t_ListenerState.state = PyThreadState_New(g_Interpreter);
    PyEval_RestoreThread(t_ListenerState.state);
    {
        // Holds the connection while Python runs: the callback may drop the
        // last reference to it. Null once the connection is being destroyed.
        std::shared_ptr<Connection> keep = weak_from_this().lock();
        if (keep && !m_Closed && m_Dispatcher) {
            try {
                CallOwner(WrapFrame(frame, m_RigidBodyNames));
            } catch (py::error_already_set& e) {
                e.discard_as_unraisable("kinlume frame callback");
            }
            try {
                FlushLog();
            } catch (py::error_already_set& e) {
                e.discard_as_unraisable("kinlume log handler");
            }
        }
        // May destroy this connection; nothing of it is touched afterwards.
        keep.reset();
    }
    PyEval_SaveThread();
}

void Connection::CallOwner(const py::object& frame) {
    // Straight to the callback: a Python-level dispatcher cost a call and a
    // bound method per frame.
    static PyObject* const callbackName = PyUnicode_InternFromString("_callback");
    static PyObject* const failedName = PyUnicode_InternFromString("_callback_failed");
    PyObject* owner = PyWeakref_GetObject(m_Dispatcher.ptr());  // borrowed
    if (owner == nullptr) throw py::error_already_set();
    if (owner == Py_None) return;
    py::object client = py::reinterpret_borrow<py::object>(owner);
    py::object callback = py::reinterpret_steal<py::object>(PyObject_GetAttr(owner, callbackName));
    if (!callback) throw py::error_already_set();
    if (callback.is_none()) return;
    PyObject* result = PyObject_CallOneArg(callback.ptr(), frame.ptr());
    if (result != nullptr) {
        Py_DECREF(result);
        return;
    }
    py::error_already_set error;
    // What is not an Exception (KeyboardInterrupt, SystemExit) is not the
    // stream's to log: it is reported as unraisable.
    if (!error.matches(PyExc_Exception)) throw error;
    py::object failed = py::reinterpret_steal<py::object>(PyObject_GetAttr(owner, failedName));
    if (!failed) throw py::error_already_set();
    failed(error.value());
}

py::object Connection::NextFrame(double timeoutSeconds) {
    // A NaN deadline is never reached: the loop would spin.
    if (std::isnan(timeoutSeconds)) throw py::value_error("timeout must be a number of seconds, not NaN");
    FlushLog();
    {
        // A frame already queued is taken without letting go of the
        // interpreter lock.
        FramePtr frame;
        if (m_Queue.Pop(0, frame) == FrameQueue::Result::Frame) return WrapFrame(std::move(frame), m_RigidBodyNames);
    }
    const double deadline = MonotonicSeconds() + std::max(timeoutSeconds, 0.0);
    for (;;) {
        FramePtr frame;
        const double remaining = deadline - MonotonicSeconds();
        FrameQueue::Result result =
            Unlocked([&] { return m_Queue.Pop(std::clamp(remaining, 0.0, kWaitSliceSeconds), frame); });
        if (result == FrameQueue::Result::Frame) return WrapFrame(std::move(frame), m_RigidBodyNames);
        if (result == FrameQueue::Result::Closed) throw LibraryError{LibraryError::Kind::Closed, ErrorCode_NoCore, "the client is closed"};
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        FlushLog();
        if (MonotonicSeconds() >= deadline) return py::none();
    }
}

py::object Connection::TryFrame() {
    FramePtr frame;
    FrameQueue::Result result = m_Queue.Pop(0, frame);
    FlushLog();
    if (result == FrameQueue::Result::Closed) throw LibraryError{LibraryError::Kind::Closed, ErrorCode_NoCore, "the client is closed"};
    if (result == FrameQueue::Result::Timeout) return py::none();
    return WrapFrame(std::move(frame), m_RigidBodyNames);
}

py::bytes Connection::Command(const std::string& text, int tries, int timeoutMs) {
    RequireOpen();
    int result = ErrorCode_NoCore;
    std::string reply;
    // The tries go out in runs of about kCommandRunSeconds, with signal
    // handlers run between them: Ctrl-C ends a request of many tries. Each
    // run is a request of its own, so runs are kept longer than a wait slice.
    const int triesPerRun = std::max(1, static_cast<int>(kCommandRunSeconds * 1000 / std::max(timeoutMs, 1)));
    for (int left = std::max(tries, 1); left > 0;) {
        const int run = std::min(left, triesPerRun);
        left -= run;
        Unlocked([&] {
            std::lock_guard lock(m_RequestMutex);
            if (!m_Started) {
                result = ErrorCode_NoCore;
                return;
            }
            void* response = nullptr;
            int size = 0;
            result = m_Client->SendMessageAndWait(text.c_str(), run, timeoutMs, &response, &size);
            // The reply lives in a buffer that the next datagram overwrites: copy it at once.
            if (result == ErrorCode_OK && response != nullptr && size > 0) reply.assign(static_cast<const char*>(response), size);
        });
        if (result != ErrorCode_Network) break;  // answered, refused or closed: no more tries
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    FlushLog();
    switch (result) {
        case ErrorCode_OK:
            if (!reply.empty() && reply.back() == '\0') reply.pop_back();
            return py::bytes(reply);
        case ErrorCode_NotRecognized:
            throw LibraryError{LibraryError::Kind::Request, result, "the server does not recognise the request \"" + text + "\""};
        case ErrorCode_Network:
            throw LibraryError{LibraryError::Kind::Timeout, result,
                               "no reply to \"" + text + "\" within " + std::to_string(tries) + " tries of " +
                                   std::to_string(timeoutMs) + " ms"};
        case ErrorCode_Internal:
            throw LibraryError{LibraryError::Kind::Request, result, "the server answered \"" + text + "\" with an unexpected reply"};
        case ErrorCode_NoCore:
            throw LibraryError{LibraryError::Kind::Closed, result, "the client is closed"};
        default:
            throw LibraryError{LibraryError::Kind::Request, result, "the request was not sent"};
    }
}

void Connection::SendMessage(const std::string& text) {
    RequireOpen();
    int result = ErrorCode_NoCore;
    Unlocked([&] {
        std::lock_guard lock(m_RequestMutex);
        if (m_Started) result = m_Client->SendMessage(text.c_str());
    });
    FlushLog();
    if (result == ErrorCode_NoCore) throw LibraryError{LibraryError::Kind::Closed, result, "the client is closed"};
    if (result != ErrorCode_OK) throw LibraryError{LibraryError::Kind::Connection, result, "the message was not sent"};
}

py::object Connection::Poll() {
    RequireOpen();
    FramePtr snapshot;
    Unlocked([&] {
        std::lock_guard lock(m_RequestMutex);
        if (m_Started) {
            sFrameOfMocapData* frame = m_Client->PollFrameOfData();
            if (frame != nullptr) m_Options.axes.Frame(*frame);  // decoded for this poll: converted once
            sFrameArrival arrival{};
            if (frame != nullptr && m_Client->GetPolledFrameArrival(&arrival) == ErrorCode_OK) {
                snapshot = SnapshotFrame(*frame, ServerContent(), arrival);
            }
        }
    });
    FlushLog();
    if (!snapshot) return py::none();
    return WrapFrame(std::move(snapshot), m_RigidBodyNames);
}

py::list Connection::Models() {
    RequireOpen();
    sDataDescriptions* list = nullptr;
    Unlocked([&] {
        std::lock_guard lock(m_RequestMutex);
        if (m_Started) m_Client->GetDataDescriptions(&list);
    });
    FlushLog();
    if (list == nullptr) {
        throw LibraryError{LibraryError::Kind::Timeout, ErrorCode_Network, "the server sent no model definitions within 3 tries of 100 ms"};
    }
    py::list models;
    auto names = std::make_shared<RigidBodyNames>();
    const int count = std::clamp(list->nDescriptions, 0, MAX_DESCRIPTIONS);
    for (int i = 0; i < count; ++i) {
        const sDescriptionEntry& entry = list->Descriptions[i];
        if (entry.Description == nullptr) continue;
        if (entry.type == Descriptor_MarkerSet) {
            const auto& set = *static_cast<const sMarkerSetDescription*>(entry.Description);
            py::list names;
            for (int k = 0; k < set.nMarkers && set.MarkerNames != nullptr; ++k) {
                const char* name = set.MarkerNames[k];
                names.append(name != nullptr ? Text(name, MAX_NAMELENGTH) : py::str(""));
            }
            models.append(py::make_tuple("marker_set", Text(set.Name, MAX_NAMELENGTH), names));
        } else if (entry.type == Descriptor_RigidBody) {
            const auto& body = *static_cast<const sRigidBodyDescription*>(entry.Description);
            py::tuple model = RigidBodyModel(body, m_Options.axes);
            names->emplace(model[1].cast<std::string>(), body.ID);  // the first of a repeated name wins
            models.append(model);
        } else if (entry.type == Descriptor_Skeleton) {
            const auto& skeleton = *static_cast<const sSkeletonDescription*>(entry.Description);
            py::list bodies;
            const int n = std::clamp(skeleton.nRigidBodies, 0, MAX_SKELETON_RIGIDBODIES);
            for (int k = 0; k < n; ++k) bodies.append(RigidBodyModel(skeleton.RigidBodies[k], m_Options.axes));
            models.append(py::make_tuple("skeleton", Text(skeleton.Name, MAX_NAMELENGTH), skeleton.ID, bodies));
        }
    }
    m_RigidBodyNames = std::move(names);
    return models;
}

py::dict Connection::Server() {
    RequireOpen();
    sServerDescription description{};
    int result = m_Client ? m_Client->GetServerDescription(&description) : ErrorCode_NoCore;
    FlushLog();
    py::dict server;
    const bool known = result == ErrorCode_OK;
    server["name"] = known ? Text(description.HostApp, MAX_NAMELENGTH) : py::str("");
    server["host_name"] = known ? Text(description.HostComputerName, MAX_NAMELENGTH) : py::str("");
    const uint8_t* a = description.HostComputerAddress;
    server["address"] = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
    server["version"] = Version(description.HostAppVersion);
    server["protocol_version"] = Version(description.KinlumeVersion);
    server["host_present"] = known && description.HostPresent != 0;
    return server;
}

}  // namespace kinlume::python
