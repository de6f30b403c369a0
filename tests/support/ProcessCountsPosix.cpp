/*
 * Takes the counts from Linux's /proc directories and the drops from a socket option and a
 * per-processor kernel table. Each call reads its source afresh and keeps no state.
 */
#include <dirent.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/ProcessCounts.h"

namespace kinlume::test {
namespace {

// Skips "." and "..". For /proc/self/fd the count includes the descriptor opendir holds, which
// cancels out between two readings.
int CountEntries(const char* directory) {
    DIR* dir = opendir(directory);
    if (dir == nullptr) return -1;
    int n = 0;
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
    return n;
}

}  // namespace

int OpenDescriptorCount() { return CountEntries("/proc/self/fd"); }
int ThreadCount() { return CountEntries("/proc/self/task"); }

bool SocketDropsReadable() { return true; }

int64_t SocketDrops(SocketHandle socket) {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    // The kernel returns the length it filled, which must reach past the drops element.
    if (getsockopt(socket, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 || length <= SK_MEMINFO_DROPS * sizeof info[0])
        return -1;
    return info[SK_MEMINFO_DROPS];
}

int64_t BacklogDrops() {
    std::ifstream in("/proc/net/softnet_stat");
    if (!in) return -1;
    int64_t total = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string processed, dropped;
        if (!(fields >> processed >> dropped)) return -1;
        // The columns are hexadecimal: "0000001f" adds 31.
        total += std::stoll(dropped, nullptr, 16);
    }
    return total;
}

}  // namespace kinlume::test
