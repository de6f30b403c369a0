// The pauses of a start (before and after the ping). A stop interrupts them,
// so that a stop or a destruction that waits for the start to finish (one
// requested from the data callback, which may run during those pauses)
// waits for no timer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kinlume {

class StartPause {
public:
    // Called at the beginning of every start.
    void Reset() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Interrupted = false;
    }
    void Interrupt() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Interrupted = true;
        }
        m_Wake.notify_all();
    }
    // Pauses for `duration` unless interrupted since the last Reset.
    void Wait(std::chrono::milliseconds duration) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Wake.wait_for(lock, duration, [this] { return m_Interrupted; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Interrupted = false;
};

}  // namespace kinlume
