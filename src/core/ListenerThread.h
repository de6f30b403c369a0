// One listener thread with its stop control.
//
// The thread keeps its own reference to the control, so the owner may let go
// of both at any moment. The rule for a stop from inside the listener's own
// callback (the thread cannot join itself): Join() lets the thread go, and
// the body, which tests Stopping() after every callback, returns without
// touching its owner again. Any other thread joins it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "core/ListenerControl.h"

namespace kinlume {

class ListenerThread {
public:
    ListenerThread() = default;
    ListenerThread(ListenerThread&&) = default;
    ListenerThread& operator=(ListenerThread&&) = default;
    ~ListenerThread();

    // Runs body(control) on a new thread; false when no thread could be made.
    bool Start(std::function<void(ListenerControl&)> body);
    bool Running() const { return m_Thread.joinable(); }
    // An identifier of the newest thread started here (0 before the first).
    uint32_t Id() const { return m_Id; }

    // Sets the stop flag; whatever blocks the thread must be woken as well.
    void RequestStop();
    // Waits for the thread to end, or lets it go when called on the thread
    // itself. False when joining failed (the thread is then let go).
    bool Join();

private:
    std::thread m_Thread;
    std::shared_ptr<ListenerControl> m_Control;
    uint32_t m_Id = 0;
};

}  // namespace kinlume
