#include "core/HostLookup.h"

#include <cstring>
#include <system_error>

#include "net/LogChannel.h"

namespace kinlume {

namespace {

void ResolveServerName(const std::shared_ptr<ServerState>& server, uint32_t address, uint64_t generation) {
    sockaddr_in socketAddress;
    std::memset(&socketAddress, 0, sizeof socketAddress);
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = address;
    char name[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, name, sizeof name,
                    nullptr, 0, NI_NAMEREQD) != 0) {
        LogMessage(Verbosity_Error, "[Client] Unable to get host information.");
        return;
    }
    server->SetHostName(generation, name);
}

}  // namespace

HostLookup::~HostLookup() {
    if (!JoinWithin(kGrace)) m_Thread.detach();  // still waiting for a name server: it ends on its own
}

bool HostLookup::JoinWithin(std::chrono::milliseconds grace) {
    if (!m_Thread.joinable()) return true;
    {
        std::unique_lock<std::mutex> lock(m_Progress->mutex);
        if (!m_Progress->ended.wait_for(lock, grace, [this] { return !m_Progress->running; })) return false;
    }
    m_Thread.join();
    return true;
}

void HostLookup::Wait() {
    if (m_Thread.joinable()) m_Thread.join();
}

bool HostLookup::Start(const std::shared_ptr<ServerState>& server) {
    // The thread of an ended lookup is joined first; a running one stays alone.
    if (!JoinWithin(std::chrono::milliseconds(0))) return false;
    {
        std::lock_guard<std::mutex> lock(m_Progress->mutex);
        m_Progress->running = true;
    }
    const uint32_t address = server->HostAddress();
    const uint64_t generation = server->Generation();
    try {
        m_Thread = std::thread([server, address, generation, progress = m_Progress] {
            ResolveServerName(server, address, generation);
            std::lock_guard<std::mutex> lock(progress->mutex);
            progress->running = false;
            progress->ended.notify_all();
        });
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(m_Progress->mutex);
        m_Progress->running = false;
        LogMessage(Verbosity_Error, "[Client] Unable to get host information.");
        return false;
    }
    return true;
}

}  // namespace kinlume
