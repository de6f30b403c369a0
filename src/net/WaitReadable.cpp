#include <vector>

#include "net/Platform.h"

namespace kinlume {

// poll on POSIX systems, WSAPoll on Windows (PollSockets): the same entries.
int WaitReadable(const SocketHandle* sockets, bool* ready, int count, int timeoutMs) {
    std::vector<PollEntry> entries;
    std::vector<int> index;
    for (int i = 0; i < count; ++i) {
        ready[i] = false;
        if (sockets[i] == INVALID_SOCKET_HANDLE) continue;
        PollEntry entry{};
        entry.fd = sockets[i];
        entry.events = POLLIN;
        entries.push_back(entry);
        index.push_back(i);
    }
    if (entries.empty()) return -1;
    const int n = PollSockets(entries.data(), entries.size(), timeoutMs);
    if (n <= 0) return n;
    int found = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        if ((entries[k].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
        ready[index[k]] = true;
        ++found;
    }
    return found;
}

}  // namespace kinlume
