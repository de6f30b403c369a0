// One connection to a tracking server for Python: the native client, the
// frame queue that the listener fills, and the hand-over of frames to a
// Python callback on the listener thread.
#pragma once

#include <kinlume/Axes.h>
#include <kinlume/KinlumeClient.h>
#include <kinlume/Retimer.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FrameQueue.h"
#include "FrameTypes.h"
#include "ServerContentWatch.h"

namespace kinlume::python {

struct ConnectionOptions {
    std::string server = "127.0.0.1";
    std::string local = "127.0.0.1";
    bool unicast = true;
    int commandPort = DEFAULT_COMMAND_PORT;
    int dataPort = DEFAULT_DATA_PORT;
    std::string multicastGroup = DEFAULT_MULTICAST_GROUP;
    size_t queueSize = 64;
    AxisConversion axes;  // frames and models are handed out in these axes
};

// Raised as kinlume.Error and its subclasses by the binding.
struct LibraryError {
    enum class Kind { Connection, Request, Timeout, Closed };
    Kind kind;
    int code;
    std::string message;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    explicit Connection(ConnectionOptions options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Starts the connection; throws LibraryError. Call with the interpreter lock.
    void Start();
    // Stops the connection and ends every wait; safe to call more than once,
    // from any thread, also from inside the frame callback.
    void Close();
    bool IsClosed() const { return m_Closed.load(); }

    // A weak reference to the object whose `_callback` is called with each
    // Frame on the listener thread, and whose `_callback_failed(error)` hears
    // of an exception the callback raised (kinlume.Client); None stops
    // delivery.
    void SetDispatcher(pybind11::object owner);

    // Waits up to timeoutSeconds for a frame, in slices that let signal
    // handlers run. Returns the Frame, or None on timeout; throws
    // LibraryError(Closed) once the connection is closed.
    pybind11::object NextFrame(double timeoutSeconds);
    // Frame or None without waiting; throws LibraryError(Closed) once closed.
    pybind11::object TryFrame();

    pybind11::bytes Command(const std::string& text, int tries, int timeoutMs);
    void SendMessage(const std::string& text);
    pybind11::object Poll();
    pybind11::list Models();
    pybind11::dict Server();

    FrameQueue& Queue() { return m_Queue; }

    // Feeds `retimer` (null: none) with every frame from the next one on,
    // on the listener thread, without entering Python.
    void AttachRetimer(std::shared_ptr<Retimer> retimer);

private:
    static void OnFrame(sFrameOfMocapData* frame, void* self);
    void Dispatch(const FramePtr& frame);
    // Calls the owner's callback with `frame`; with the interpreter lock.
    void CallOwner(const pybind11::object& frame);
    FrameContent ServerContent();
    void Shutdown();
    void RequireOpen() const;

    ConnectionOptions m_Options;
    std::unique_ptr<KinlumeClient> m_Client;
    FrameQueue m_Queue;
    std::mutex m_RequestMutex;  // requests and Close; taken without the interpreter lock
    std::atomic<bool> m_Started{false};
    std::atomic<bool> m_Closed{false};
    std::atomic<bool> m_HasDispatcher{false};
    std::atomic<std::thread::id> m_ListenerThread{};
    ServerContentWatch m_FrameContent;  // the listener thread's
    pybind11::object m_Dispatcher;  // the owner's weak reference; read and written with the interpreter lock
    RigidBodyNamesPtr m_RigidBodyNames;  // the newest models' names; with the interpreter lock
    std::mutex m_RetimerMutex;
    std::shared_ptr<Retimer> m_Retimer;  // under m_RetimerMutex
};

// False once the interpreter is shutting down: listener threads then stay
// away from Python.
bool PythonAvailable();
// Notes the interpreter that listener threads enter; called at import.
void RememberInterpreter();
void MarkPythonShutdown();

}  // namespace kinlume::python
