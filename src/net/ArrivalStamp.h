// Receiving a datagram with the time it arrived: the one place that knows
// how the system stamps datagrams. Used by the library's listeners and by
// the tools' own receivers, so that both record the same kind of time.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <cstddef>

#include "net/SocketApi.h"

namespace kinlume {

// Asks the system to stamp every datagram of `socket` as it reaches the
// socket (SO_TIMESTAMPNS); false where it cannot, and the arrival times are
// then read from the host's clocks once the receive returns.
bool EnableArrivalStamps(SocketHandle socket);

// The one receive system call of a datagram (recvmsg with room for the
// stamp where the system stamps datagrams, recvfrom elsewhere), and its
// arrival: the system's stamp carried to the monotonic clock by the offset
// between the two clocks read right after the call, or else both clocks read
// right after the call.
// Returns the call's result (the length, or -1 with LastSocketError set);
// `arrival` is filled only when a datagram was received.
// ArrivalStampPosix.cpp is the POSIX systems' (recvmsg with SO_TIMESTAMPNS where
// the system has it), ArrivalStampWindows.cpp Windows' (no receive stamps).
long ReceiveStamped(SocketHandle socket, void* buffer, size_t size, sockaddr_in& from, sFrameArrival& arrival);

// Both clocks read now: the arrival of a datagram whose receive just returned
// where the system gave no stamp.
sFrameArrival HostArrival();

}  // namespace kinlume
