#include "core/ListenerReceive.h"

#include <chrono>
#include <cstring>

namespace kinlume {
namespace {

constexpr auto kReceiveRetryPause = std::chrono::milliseconds(100);

}  // namespace

bool SetWaitTick(SocketHandle socket) { return SetReceiveTimeout(socket, kWaitTickMs); }

bool ReceiveDatagram(SocketHandle socket, sMessagePacket& packet, ListenerControl& control, sockaddr_in& from,
                     int& received, sFrameArrival& arrival, const std::function<void()>& whileWaiting) {
    for (;;) {
        // Where a stop wakes the receive by closing the socket, a receive
        // begun after the stop could meet the handle reused by another
        // socket: none is begun once the stop is seen.
        if (control.Stopping()) return false;
        // One system call per datagram: the tick comes from the socket's
        // receive timeout, not from a poll before every receive. A stop wakes
        // the receive (WakeReceivers).
        const long length = ReceiveStamped(socket, &packet, sizeof packet, from, arrival);
        if (control.Stopping()) return false;
        if (length < 0) {
            const int error = LastSocketError();
            if (error == kSocketInterrupted) continue;
            if (whileWaiting && (error == kSocketWouldBlock || error == kSocketTimedOut)) {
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
