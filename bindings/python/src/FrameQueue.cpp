#include "FrameQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace kinlume::python {

FrameQueue::FrameQueue(size_t capacity) : m_Capacity(capacity) {}

FrameQueue::~FrameQueue() {
    if (m_WakeFd >= 0) ::close(m_WakeFd);
}

void FrameQueue::Signal() {
    // Called with the lock held, so the descriptor cannot be closed meanwhile.
    if (m_WakeFd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(m_WakeFd, &one, sizeof one);
    }
}

void FrameQueue::Push(FramePtr frame) {
    {
        std::lock_guard lock(m_Mutex);
        if (m_Closed) return;
        ++m_Received;
        if (m_Capacity == 0) return;
        if (m_Frames.size() >= m_Capacity) {
            m_Frames.pop_front();
            ++m_Dropped;
        }
        m_Frames.push_back(std::move(frame));
        Signal();
    }
    m_Ready.notify_one();
}

void FrameQueue::Close() {
    {
        std::lock_guard lock(m_Mutex);
        m_Closed = true;
        m_Frames.clear();
        Signal();
    }
    m_Ready.notify_all();
}

FrameQueue::Result FrameQueue::Pop(double timeoutSeconds, FramePtr& frame) {
    std::unique_lock lock(m_Mutex);
    if (m_Frames.empty() && !m_Closed && timeoutSeconds > 0) {
        m_Ready.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                         [&] { return m_Closed || !m_Frames.empty(); });
    }
    if (m_Closed) return Result::Closed;
    if (m_Frames.empty()) return Result::Timeout;
    frame = std::move(m_Frames.front());
    m_Frames.pop_front();
    return Result::Frame;
}

int FrameQueue::WakeDescriptor() {
    std::lock_guard lock(m_Mutex);
    if (m_WakeFd < 0) {
        m_WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_WakeFd >= 0 && (m_Closed || !m_Frames.empty())) Signal();
    }
    return m_WakeFd;
}

void FrameQueue::DrainWake() {
    std::lock_guard lock(m_Mutex);
    if (m_WakeFd < 0) return;
    uint64_t count = 0;
    [[maybe_unused]] ssize_t got = ::read(m_WakeFd, &count, sizeof count);
}

size_t FrameQueue::Size() const {
    std::lock_guard lock(m_Mutex);
    return m_Frames.size();
}

uint64_t FrameQueue::Dropped() const {
    std::lock_guard lock(m_Mutex);
    return m_Dropped;
}

uint64_t FrameQueue::Received() const {
    std::lock_guard lock(m_Mutex);
    return m_Received;
}

bool FrameQueue::Closed() const {
    std::lock_guard lock(m_Mutex);
    return m_Closed;
}

}  // namespace kinlume::python
