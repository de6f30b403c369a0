#include "core/ListenerReceive.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace kinlume {
namespace {

constexpr auto kReceiveRetryPause = std::chrono::milliseconds(100);

int64_t Nanoseconds(std::chrono::nanoseconds duration) { return duration.count(); }

}  // namespace

bool SetWaitTick(SocketHandle socket) {
    timeval tick{};
    tick.tv_sec = kWaitTickMs / 1000;
    tick.tv_usec = (kWaitTickMs % 1000) * 1000;
    return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick) == 0;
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

bool ReceiveDatagram(SocketHandle socket, sMessagePacket& packet, ListenerControl& control, sockaddr_in& from,
                     int& received, sFrameArrival& arrival, const std::function<void()>& whileWaiting) {
    for (;;) {
        // One system call per datagram: the tick comes from the socket's
        // receive timeout, not from a poll before every receive. Shutting the
        // socket down wakes the receive.
        const long length = ReceiveStamped(socket, &packet, sizeof packet, from, arrival);
        if (control.Stopping()) return false;
        if (length < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            if (whileWaiting && (error == EAGAIN || error == EWOULDBLOCK)) {
                whileWaiting();
                continue;
            }
            ReportSocketError();
            if (control.WaitForStop(kReceiveRetryPause)) return false;
            continue;
        }
        if (length < PACKET_HEADER_SIZE) continue;
        received = static_cast<int>(length);
        return true;
    }
}

}  // namespace kinlume
