#include "tools/web/ConnectionLimits.h"

#include <algorithm>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

namespace kinlume::tools {

size_t ConnectionLimits::DescriptorLimit() {
#if defined(__unix__) || defined(__APPLE__)
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return static_cast<size_t>(limit.rlim_cur);
#endif
    return 0;
}

ConnectionLimits::ConnectionLimits(ConnectionLimitsConfig config) {
    size_t connections = std::max<size_t>(config.maxConnections, 2);
    if (size_t limit = DescriptorLimit(); limit != 0) {
        // A limit barely above the reserve still leaves a few places, at the reserve's cost.
        size_t available = limit > config.reserveDescriptors ? limit - config.reserveDescriptors : 0;
        connections = std::min(connections, std::max<size_t>(available, std::min<size_t>(limit / 2, 8)));
    }
    m_MaxConnections = std::max<size_t>(connections, 2);
    // Pages are never closed for room: at most half the places, so files can still be served.
    m_MaxPages = std::clamp<size_t>(config.maxPages, 1, m_MaxConnections / 2);
}

std::shared_ptr<ConnectionLimits::Place> ConnectionLimits::Admit(Closer close) {
    Closer evicted;
    std::shared_ptr<Place> place;
    {
        std::lock_guard lock(m_Mutex);
        if (m_Entries.size() >= m_MaxConnections) {
            auto oldest = m_Entries.end();
            for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it)
                if (it->idle && !it->page && (oldest == m_Entries.end() || it->idleSince < oldest->idleSince)) oldest = it;
            if (oldest == m_Entries.end()) return nullptr;
            // Its place is free from now on; the descriptor follows once its executor closes it.
            evicted = std::move(oldest->close);
            oldest->place->m_Counted = false;
            m_Entries.erase(oldest);
            ++m_ClosedForRoom;
        }
        m_Entries.push_back(Entry{nullptr, std::move(close), true, false, ++m_Clock});
        place.reset(new Place(*this, std::prev(m_Entries.end())));
        m_Entries.back().place = place.get();
    }
    if (evicted) evicted();
    return place;
}

void ConnectionLimits::SetIdle(Place& place, bool idle) {
    std::lock_guard lock(m_Mutex);
    if (!place.m_Counted || place.m_Entry->idle == idle) return;
    place.m_Entry->idle = idle;
    if (idle) place.m_Entry->idleSince = ++m_Clock;
}

bool ConnectionLimits::MakePage(Place& place) {
    std::lock_guard lock(m_Mutex);
    if (!place.m_Counted) return false;
    if (place.m_Entry->page) return true;
    if (m_Pages >= m_MaxPages) return false;
    place.m_Entry->page = true;
    place.m_Entry->idle = false;
    ++m_Pages;
    return true;
}

void ConnectionLimits::Release(std::list<Entry>::iterator entry) {
    if (entry->page) --m_Pages;
    m_Entries.erase(entry);
}

ConnectionLimits::Place::~Place() {
    Closer dropped;
    std::lock_guard lock(m_Owner.m_Mutex);
    if (!m_Counted) return;
    dropped = std::move(m_Entry->close);   // destroyed after the lock is released
    m_Owner.Release(m_Entry);
}

size_t ConnectionLimits::Connections() const {
    std::lock_guard lock(m_Mutex);
    return m_Entries.size();
}

size_t ConnectionLimits::Pages() const {
    std::lock_guard lock(m_Mutex);
    return m_Pages;
}

uint64_t ConnectionLimits::ClosedForRoom() const {
    std::lock_guard lock(m_Mutex);
    return m_ClosedForRoom;
}

}  // namespace kinlume::tools
