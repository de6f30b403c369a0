#include "net/ArrivalStamp.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace kinlume {
namespace {

int64_t Nanoseconds(std::chrono::nanoseconds duration) { return duration.count(); }

}  // namespace

bool EnableArrivalStamps(int socket) {
#ifdef SO_TIMESTAMPNS
    const int on = 1;
    return setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
#else
    (void)socket;
    return false;
#endif
}

long ReceiveStamped(int socket, void* buffer, size_t size, sockaddr_in& from, sFrameArrival& arrival) {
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
    // Both clocks are read once per wake-up: they are the arrival where the
    // system gave no stamp, and otherwise give the offset that carries the
    // stamp (real-time clock) over to the monotonic clock.
    const int64_t utcNow = Nanoseconds(std::chrono::system_clock::now().time_since_epoch());
    const int64_t monotonicNow = Nanoseconds(std::chrono::steady_clock::now().time_since_epoch());
    arrival = {utcNow, monotonicNow, ArrivalSource_Host, 0};
#ifdef SO_TIMESTAMPNS
    if ((message.msg_flags & MSG_CTRUNC) != 0) return length;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
        const int64_t utc = static_cast<int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
        // A stamp is never later than the clock read after it; one that is
        // comes from a clock stepped in between and is not trusted.
        if (stamp.tv_sec == 0 || utc > utcNow) break;
        arrival = {utc, monotonicNow - (utcNow - utc), ArrivalSource_Kernel, 0};
        break;
    }
#endif
    return length;
}

}  // namespace kinlume
