// The subscriber lists of a KinlumeClientML's two events.
//
// Subscribing and unsubscribing are serialized by one lock and replace a
// list as a whole; raising takes the current list once (a shared snapshot,
// behind a lock of its own that is held only for the copy of a pointer) and
// calls the handlers of that snapshot, so a change made while handlers run
// takes effect with the next frame, and a handler may change the lists.
#pragma once

#include <kinlume/KinlumeClientML.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace KinlumeML::detail {

template <class Handler>
class HandlerList {
public:
    using Snapshot = std::shared_ptr<const std::vector<Handler>>;

    void Add(std::mutex& subscription, const Handler& value) {
        if (!value) return;
        std::lock_guard<std::mutex> guard(subscription);
        const Snapshot current = Current();
        auto next = current ? std::make_shared<std::vector<Handler>>(*current)
                            : std::make_shared<std::vector<Handler>>();
        next->push_back(value);
        Replace(std::move(next));
    }

    // Removes the most recent subscription of value, if any.
    void Remove(std::mutex& subscription, const Handler& value) {
        std::lock_guard<std::mutex> guard(subscription);
        const Snapshot current = Current();
        if (!current) return;
        auto found = std::find(current->rbegin(), current->rend(), value);
        if (found == current->rend()) return;
        auto next = std::make_shared<std::vector<Handler>>(*current);
        next->erase(next->begin() + (std::distance(found, current->rend()) - 1));
        Replace(std::move(next));
    }

    Snapshot Current() const {
        std::lock_guard<std::mutex> guard(m_PointerLock);
        return m_List;
    }

private:
    void Replace(Snapshot next) {
        std::lock_guard<std::mutex> guard(m_PointerLock);
        m_List.swap(next);
    }

    mutable std::mutex m_PointerLock;
    Snapshot m_List;
};

class FrameReadyEvents {
public:
    HandlerList<FrameReadyEventHandler> onFrameReady;
    HandlerList<FrameReadyEventHandler2> onFrameReady2;
    std::mutex subscriptionLock;       // serializes add_/remove_ of both events
    std::atomic<bool> released{false}; // set when the release begins: no more handler calls
};

}  // namespace KinlumeML::detail
