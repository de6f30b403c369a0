/*
 * Asks Windows for the handle count directly and finds the thread count by walking a snapshot. The
 * drop queries have fixed answers that mean unknown.
 */
#include "support/ProcessCounts.h"

// After winsock2.h (support/ProcessCounts.h).
#include <windows.h>
#include <tlhelp32.h>

namespace kinlume::test {

int OpenDescriptorCount() {
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count)) return -1;
    return static_cast<int>(count);
}

int ThreadCount() {
    // A thread snapshot ignores the process id and covers the whole system, hence the owner
    // comparison below.
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    int n = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        n += entry.th32OwnerProcessID == self ? 1 : 0;
    CloseHandle(snapshot);
    return n;
}

bool SocketDropsReadable() { return false; }
int64_t SocketDrops(SocketHandle) { return -1; }
int64_t BacklogDrops() { return -1; }

}  // namespace kinlume::test
