#include "core/ListenerReceive.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kinlume {
namespace {

constexpr auto kReceiveRetryPause = std::chrono::milliseconds(100);

}  // namespace

bool SetWaitTick(SocketHandle socket) {
    timeval tick{};
    tick.tv_sec = kWaitTickMs / 1000;
    tick.tv_usec = (kWaitTickMs % 1000) * 1000;
    return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick) == 0;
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
