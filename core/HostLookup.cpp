// Reverse lookup of the server's host name, one short-lived thread per
// accepted ping reply. The threads are kept in a list and joined, so none
// outlives the core it writes to.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <system_error>

#include "core/ClientCore.h"
#include "net/LogChannel.h"

namespace kinlume {

namespace {
// The C library's name services keep shared state behind locks of their own
// that race detectors cannot see; lookups are rare, so one at a time.
std::mutex g_LookupServiceMutex;
}  // namespace

void ClientCore::ResolveServerName(ClientCore* core) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = core->m_HostAddressMirror.load(std::memory_order_acquire);

    char name[NI_MAXHOST];
    std::unique_lock<std::mutex> service(g_LookupServiceMutex);
    const int result = getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name, sizeof name,
                                   nullptr, 0, NI_NAMEREQD);
    service.unlock();
    if (result != 0) {
        LogMessage(Verbosity_Error, "[Client] Unable to get host information.");
        return;
    }
    std::lock_guard<std::mutex> lock(core->m_DescriptionMutex);
    std::memset(core->m_ServerDescription.HostComputerName, 0, MAX_NAMELENGTH);
    std::memcpy(core->m_ServerDescription.HostComputerName, name, strnlen(name, MAX_NAMELENGTH - 1));
}

void ClientCore::StartLookup() {
    std::lock_guard<std::mutex> lock(m_LookupMutex);
    for (auto it = m_LookupThreads.begin(); it != m_LookupThreads.end();) {
        if (it->done->load(std::memory_order_acquire)) {
            if (&it->thread == m_LookupThread) m_LookupThread = nullptr;
            it->thread.join();
            it = m_LookupThreads.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([this, done] {
            ResolveServerName(this);
            done->store(true, std::memory_order_release);
        });
        m_LookupThreads.push_back(LookupThread{std::move(thread), done});
    } catch (const std::system_error&) {
        LogMessage(Verbosity_Error, "[Client] Unable to get host information.");
        return;
    }
    m_LookupThread = &m_LookupThreads.back().thread;
    m_LookupThreadId = NextThreadId();
}

void ClientCore::JoinLookups() {
    std::list<LookupThread> lookups;
    {
        std::lock_guard<std::mutex> lock(m_LookupMutex);
        lookups.swap(m_LookupThreads);
        m_LookupThread = nullptr;
    }
    for (LookupThread& lookup : lookups) {
        if (lookup.thread.joinable()) lookup.thread.join();
    }
}

}  // namespace kinlume
