#include "net/ArrivalStamp.h"

#include <chrono>
#include <cstring>

#include "net/Platform.h"

namespace kinlume {

sFrameArrival HostArrival() {
    using std::chrono::duration_cast;
    using std::chrono::nanoseconds;
    return {duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count(),
            duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count(), ArrivalSource_Host, 0};
}

// Winsock stamps no datagrams for an application: the times are the host's
// clocks, read as soon as the receive returns.
bool EnableArrivalStamps(SocketHandle) { return false; }

long ReceiveStamped(SocketHandle socket, void* buffer, size_t size, sockaddr_in& from, sFrameArrival& arrival) {
    const long length = ReceiveFrom(socket, buffer, size, from);
    if (length >= 0) arrival = HostArrival();
    return length;
}

}  // namespace kinlume
