// The stop signal that a listener thread shares with the core that started
// it. The thread keeps its own reference, so it can test the flag even after
// the core has let go of it (a connection stopped from inside the data
// callback, whose thread is not joined there).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kinlume {

class ListenerControl {
public:
    bool Stopping() const { return m_Stop.load(std::memory_order_acquire); }

    void RequestStop() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stop.store(true, std::memory_order_release);
        }
        m_Wake.notify_all();
    }

    // Pauses for at most `timeout`, returning early once a stop is requested.
    // Returns true when stopping.
    bool WaitForStop(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Wake.wait_for(lock, timeout, [this] { return Stopping(); });
    }

private:
    std::atomic<bool> m_Stop{false};
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
};

}  // namespace kinlume
