#include "core/ListenerReceive.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

namespace kinlume {
namespace {

constexpr auto kReceiveRetryPause = std::chrono::milliseconds(100);

}  // namespace

bool ReceiveDatagram(SocketHandle socket, sMessagePacket& packet, ListenerControl& control, sockaddr_in& from,
                     int& received, const std::function<void()>& whileWaiting) {
    for (;;) {
        if (whileWaiting) {
            // Shutting the socket down wakes the poll as it wakes a receive.
            pollfd ready{socket, POLLIN, 0};
            const int n = poll(&ready, 1, kWaitTickMs);
            if (control.Stopping()) return false;
            if (n == 0) {
                whileWaiting();
                continue;
            }
        }
        std::memset(&from, 0, sizeof from);
        socklen_t fromSize = sizeof from;
        const ssize_t length =
            recvfrom(socket, &packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (control.Stopping()) return false;
        if (length < 0) {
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
