// A unicast client whose port became unreachable, as the system reports it.
// Linux queues a report per refused datagram, with its destination, on the
// socket's error queue; Windows names no destination (its reset tells only
// that some earlier send was refused), so there the clients that stop
// pinging are dropped by the idle timeout alone.
#pragma once

#include "net/SocketApi.h"

namespace kinlume::sim {

// Asks the system to report the unreachable destinations of `socket`.
void ReportUnreachable(SocketHandle socket);
// Takes the next report without waiting: true with the refused destination.
bool NextUnreachable(SocketHandle socket, sockaddr_in& to);

}  // namespace kinlume::sim
