// How many connections a local web server holds at once, so that a flood of
// idle connections neither exhausts the process's descriptors nor keeps a
// new page out. Every connection takes a place; when all are taken, the one
// idle longest (waiting for a request) is closed to make room, and a new
// connection is refused only when none is idle. Pages (WebSockets) have a
// smaller cap of their own and are never closed for room. Thread-safe; the
// closer a connection registers is called with no lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace kinlume::tools {

struct ConnectionLimitsConfig {
    size_t maxConnections = 256;    // HTTP connections, pages included
    size_t maxPages = 32;           // WebSocket pages
    size_t reserveDescriptors = 64; // left free for everything else the process opens
};

class ConnectionLimits {
public:
    class Place;
    using Closer = std::function<void()>;

    // The caps are lowered to fit the process's descriptor limit less the reserve.
    explicit ConnectionLimits(ConnectionLimitsConfig config = {});

    // A place for a new connection, closing the longest-idle one when all are
    // taken; nullptr when every place is busy (answer 503 and close). `close`
    // ends the connection from any thread (post it to the connection's own
    // executor). The place is given back when the returned handle is destroyed.
    std::shared_ptr<Place> Admit(Closer close);
    // Idle: waiting for a request, and so the first to go when room is needed.
    void SetIdle(Place& place, bool idle);
    // Makes the connection a page; false when the pages are at their cap.
    bool MakePage(Place& place);

    size_t MaxConnections() const { return m_MaxConnections; }
    size_t MaxPages() const { return m_MaxPages; }
    size_t Connections() const;
    size_t Pages() const;
    uint64_t ClosedForRoom() const;

    // The process's limit on open descriptors (soft), or 0 when unknown.
    static size_t DescriptorLimit();

private:
    struct Entry {
        Place* place;
        Closer close;
        bool idle = true;
        bool page = false;
        uint64_t idleSince = 0;   // order of becoming idle
    };
    void Release(std::list<Entry>::iterator entry);

    size_t m_MaxConnections;
    size_t m_MaxPages;
    mutable std::mutex m_Mutex;   // guards the members below
    std::list<Entry> m_Entries;
    size_t m_Pages = 0;
    uint64_t m_Clock = 0;
    uint64_t m_ClosedForRoom = 0;

public:
    // A connection's place; gives it back when destroyed.
    class Place {
    public:
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

    private:
        friend class ConnectionLimits;
        Place(ConnectionLimits& owner, std::list<Entry>::iterator entry) : m_Owner(owner), m_Entry(entry) {}
        ConnectionLimits& m_Owner;
        std::list<Entry>::iterator m_Entry;
        bool m_Counted = true;   // false once closed for room: its place is already given back
    };
};

}  // namespace kinlume::tools
