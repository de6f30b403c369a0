// The socket library's started flag and the local host's IPv4 addresses.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// For hosts whose name does not resolve: the addresses of the interfaces
// that are up, in the order the system lists them.
std::vector<uint32_t> AddressesOfUpInterfaces() {
    std::vector<uint32_t> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        AddUnique(found, reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

// Linux sockets need no library start-up; both steps succeed and do nothing.
int StartSocketLibrary() { return 0; }
void ReleaseSocketLibrary() {}

bool SocketLibraryStarted() { return g_SocketLibraryStarted.load(std::memory_order_acquire); }

int GetLocalAddresses(uint32_t* addresses, int maxCount) {
    if (!SocketLibraryStarted()) {
        if (StartSocketLibrary() == 0)
            g_SocketLibraryStarted.store(true, std::memory_order_release);
        else
            ReleaseSocketLibrary();
    }

    std::vector<uint32_t> found = AddressesOfHostName();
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
