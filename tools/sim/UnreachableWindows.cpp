#include "tools/sim/Unreachable.h"

namespace kinlume::sim {

// Windows tells no destination (see Unreachable.h); the sockets are opened
// with its port-unreachable resets turned off (net/PlatformWindows.cpp).
void ReportUnreachable(SocketHandle) {}
bool NextUnreachable(SocketHandle, sockaddr_in&) { return false; }

}  // namespace kinlume::sim
