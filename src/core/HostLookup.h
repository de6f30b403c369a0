// Reverse lookup of the server's host name.
//
// A lookup may wait for a name server for seconds, so no stop waits for it:
// it runs on a thread of its own that holds a share of the server state and
// of its own progress, nothing else of the client, writes the name found
// there (unless the connection has been started again since), and ends.
//
// The client owns that thread. Its destruction joins a lookup that has ended
// or ends within a short grace (one that the hosts file or a cache answers),
// so that no thread of a client is still running, or still ending, after it:
// a thread that ends while the process exits leaves the C library's
// resolver state to look lost to a leak checker. Only a lookup that still
// waits for a name server after the grace is left to end on its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/ServerState.h"

namespace kinlume {

class HostLookup {
public:
    HostLookup() = default;
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // Starts a lookup of server's current host address, unless one is still
    // running. Returns whether a lookup was started.
    bool Start(const std::shared_ptr<ServerState>& server);

    // Joins the lookup, however long it waits (a fuzzer's end of process).
    void Wait();

    static constexpr std::chrono::milliseconds kGrace{50};

private:
    struct Progress {
        std::mutex mutex;
        std::condition_variable ended;
        bool running = false;
    };
    // Joins the thread if its lookup ends within `grace`; true when no thread is left.
    bool JoinWithin(std::chrono::milliseconds grace);

    std::shared_ptr<Progress> m_Progress = std::make_shared<Progress>();
    std::thread m_Thread;
};

}  // namespace kinlume
