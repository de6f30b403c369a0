// The socket library's started flag and the local host's IPv4 addresses.
#include <atomic>
#include <vector>

#include "net/SocketServices.h"

namespace kinlume {
namespace {

// Set once by GetLocalAddresses and never cleared; several clients may look
// at it from their own threads, hence atomic.
std::atomic<bool> g_SocketLibraryStarted{false};

void AddUnique(std::vector<uint32_t>& found, uint32_t address) {
    for (uint32_t known : found)
        if (known == address) return;
    found.push_back(address);
}

// The IPv4 addresses that the host name resolves to, in the resolver's order.
std::vector<uint32_t> AddressesOfHostName() {
    std::vector<uint32_t> found;
    char name[128];
    if (gethostname(name, sizeof name) != 0) return found;
    name[sizeof name - 1] = '\0';  // a name cut to fit is not terminated
    if (name[0] == '\0') return found;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;  // one entry per address, not one per socket type
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0) return found;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr ||
            entry->ai_addrlen < static_cast<socklen_t>(sizeof(sockaddr_in)))
            continue;
        AddUnique(found, reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
    }
    freeaddrinfo(list);
    return found;
}

}  // namespace

bool SocketLibraryStarted() { return g_SocketLibraryStarted.load(std::memory_order_acquire); }

int GetLocalAddresses(uint32_t* addresses, int maxCount) {
    // The start made here is kept for the life of the process (Winsock
    // counts starts; this one is the flag's). A start that failed is not
    // released: Winsock would take the release from another start. Two
    // clients starting at once both start; the one that loses the flag
    // releases its own.
    if (!SocketLibraryStarted() && StartSocketLibrary() == 0) {
        bool expected = false;
        if (!g_SocketLibraryStarted.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
            ReleaseSocketLibrary();
    }

    std::vector<uint32_t> found = AddressesOfHostName();
    // For hosts whose name does not resolve: the interfaces that are up.
    if (found.empty()) found = AddressesOfUpInterfaces();
    if (found.empty()) return -1;

    if (addresses == nullptr || maxCount <= 0) return 0;
    int count = 0;
    for (uint32_t address : found) {
        if (count >= maxCount) break;
        addresses[count++] = address;
    }
    return count;
}

}  // namespace kinlume
