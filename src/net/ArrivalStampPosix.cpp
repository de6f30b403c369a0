#include "net/ArrivalStamp.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace kinlume {
namespace {

int64_t Nanoseconds(std::chrono::nanoseconds duration) { return duration.count(); }

#ifdef SO_TIMESTAMPNS
int64_t Nanoseconds(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec; }

// The system's receive stamp (real-time clock) of the datagram `message` received.
bool KernelStamp(msghdr& message, int64_t& stamp) {
    if ((message.msg_flags & MSG_CTRUNC) != 0) return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec time;
        std::memcpy(&time, CMSG_DATA(header), sizeof time);
        stamp = Nanoseconds(time);
        return time.tv_sec != 0;
    }
    return false;
}

// The real-time clock minus the monotonic one (std::chrono::steady_clock's),
// read once per receive. The two clocks are slewed alike and differ only by
// what a step of the real-time clock changes, so their coarse readings (the
// values at the last clock tick, far cheaper than a precise read) give the
// offset exactly, as long as no tick falls between them: the monotonic one
// is read on both sides to see that none did.
bool RealTimeOffset(int64_t& offset) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        timespec before, real, after;
        if (clock_gettime(CLOCK_MONOTONIC_COARSE, &before) != 0 || clock_gettime(CLOCK_REALTIME_COARSE, &real) != 0 ||
            clock_gettime(CLOCK_MONOTONIC_COARSE, &after) != 0)
            return false;
        if (before.tv_sec == after.tv_sec && before.tv_nsec == after.tv_nsec) {
            offset = Nanoseconds(real) - Nanoseconds(after);
            return true;
        }
    }
    return false;
}
#endif

}  // namespace

sFrameArrival HostArrival() {
    return {Nanoseconds(std::chrono::system_clock::now().time_since_epoch()),
            Nanoseconds(std::chrono::steady_clock::now().time_since_epoch()), ArrivalSource_Host, 0};
}

bool EnableArrivalStamps(SocketHandle socket) {
#ifdef SO_TIMESTAMPNS
    const int on = 1;
    return setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
#else
    (void)socket;
    return false;
#endif
}

long ReceiveStamped(SocketHandle socket, void* buffer, size_t size, sockaddr_in& from, sFrameArrival& arrival) {
    std::memset(&from, 0, sizeof from);
#ifdef SO_TIMESTAMPNS
    iovec part{buffer, size};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t length = recvmsg(socket, &message, 0);
#else
    socklen_t fromSize = sizeof from;
    const ssize_t length = recvfrom(socket, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
#endif
    if (length < 0) return length;
#ifdef SO_TIMESTAMPNS
    int64_t stamp = 0;
    int64_t offset = 0;
    if (KernelStamp(message, stamp) && RealTimeOffset(offset)) {
        arrival = {stamp, stamp - offset, ArrivalSource_Kernel, 0};
        return length;
    }
#endif
    // No stamp: both clocks, read right after the receive returned.
    arrival = HostArrival();
    return length;
}

}  // namespace kinlume
