// What a process holds, for tests that a run leaves nothing behind: its open
// descriptors (handles on Windows) and its threads; -1 when unknown. And
// what the system dropped, for the tests of a flood.
#pragma once

#include <cstdint>

#include "net/SocketApi.h"

namespace kinlume::test {

int OpenDescriptorCount();
int ThreadCount();

// Whether the system tells the datagrams dropped at a socket (Linux's
// SO_MEMINFO; Windows does not).
bool SocketDropsReadable();
// Datagrams the kernel dropped at this socket because its receive buffer was
// full (or -1 where it cannot say).
int64_t SocketDrops(SocketHandle socket);
// Packets the kernel dropped, all processors together, before they reached
// any socket (its input backlog was full); -1 where it cannot say.
int64_t BacklogDrops();

}  // namespace kinlume::test
