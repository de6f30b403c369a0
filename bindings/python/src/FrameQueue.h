// The bounded hand-off between the listener thread and Python consumers:
// the listener never waits, and when the consumer falls behind the oldest
// frame makes room and is counted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "FrameSnapshot.h"

namespace kinlume::python {

class FrameQueue {
public:
    explicit FrameQueue(size_t capacity);
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Listener side: never blocks beyond the short lock.
    void Push(FramePtr frame);
    // Wakes every waiter for good; later pushes are ignored.
    void Close();

    enum class Result { Frame, Timeout, Closed };
    // Waits at most timeoutSeconds (0: do not wait) for a frame.
    Result Pop(double timeoutSeconds, FramePtr& frame);

    // A descriptor that becomes readable whenever a frame is pushed or the
    // queue is closed (for event loops); made on first use.
    int WakeDescriptor();
    void DrainWake();

    size_t Capacity() const { return m_Capacity; }
    size_t Size() const;
    uint64_t Dropped() const;
    uint64_t Received() const;
    bool Closed() const;

private:
    void Signal();

    const size_t m_Capacity;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Ready;
    std::deque<FramePtr> m_Frames;
    uint64_t m_Dropped = 0;
    uint64_t m_Received = 0;
    bool m_Closed = false;
    int m_WakeFd = -1;
};

}  // namespace kinlume::python
