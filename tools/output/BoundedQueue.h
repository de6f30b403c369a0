// A queue of at most `capacity` items between one producer that must never
// wait (a listener thread) and one consumer thread that may.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace kinlume::tools {

template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(size_t capacity) : m_Capacity(capacity) {}

    // False (the item dropped) when the queue is full or closed.
    bool TryPush(T item) {
        {
            std::lock_guard lock(m_Mutex);
            if (m_Closed || m_Items.size() >= m_Capacity) return false;
            m_Items.push_back(std::move(item));
        }
        m_Ready.notify_one();
        return true;
    }

    // The next item, or nothing when `wait` passed first or the queue is
    // closed and empty.
    std::optional<T> Pop(std::chrono::milliseconds wait) {
        std::unique_lock lock(m_Mutex);
        m_Ready.wait_for(lock, wait, [&] { return !m_Items.empty() || m_Closed; });
        if (m_Items.empty()) return std::nullopt;
        T item = std::move(m_Items.front());
        m_Items.pop_front();
        return item;
    }

    // No more pushes; Pop drains what is queued, then returns nothing.
    void Close() {
        {
            std::lock_guard lock(m_Mutex);
            m_Closed = true;
        }
        m_Ready.notify_all();
    }

    bool Closed() const {
        std::lock_guard lock(m_Mutex);
        return m_Closed && m_Items.empty();
    }

private:
    const size_t m_Capacity;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Ready;
    std::deque<T> m_Items;
    bool m_Closed = false;
};

}  // namespace kinlume::tools
