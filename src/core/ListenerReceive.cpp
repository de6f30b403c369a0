#include "core/ListenerReceive.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "net/LogChannel.h"
#include "protocol/PacketHeader.h"

namespace kinlume {
namespace {

constexpr auto kReceiveRetryPause = std::chrono::milliseconds(100);

}  // namespace

bool SetWaitTick(SocketHandle socket) { return SetReceiveTimeout(socket, kWaitTickMs); }

bool ReceiveBatchFrom(SocketHandle socket, ReceiveBatch& batch, ListenerControl& control,
                      const std::function<void()>& whileWaiting) {
    for (;;) {
        // Where a stop wakes the receive by closing the socket, a receive
        // begun after the stop could meet the handle reused by another
        // socket: none is begun once the stop is seen.
        if (control.Stopping()) return false;
        // One system call per wakeup: the tick comes from the socket's
        // receive timeout, not from a poll before every receive. A stop wakes
        // the receive (WakeReceivers).
        const int count = ReceiveQueued(socket, batch);
        if (control.Stopping()) return false;
        if (count > 0) return true;
        const int error = LastSocketError();
        if (error == kSocketInterrupted) continue;
        if (whileWaiting && (error == kSocketWouldBlock || error == kSocketTimedOut)) {
            whileWaiting();
            continue;
        }
        ReportSocketError();
        if (control.WaitForStop(kReceiveRetryPause)) return false;
    }
}

bool ReadPacket(const ReceivedDatagram& datagram, Packet& packet) {
    const std::optional<PacketHeader> header =
        ReadPacketHeader(datagram.data, static_cast<size_t>(std::max(datagram.length, 0L)));
    if (!header) return false;
    if (datagram.truncated) {
        // No IPv4 datagram is longer than a receive takes; should one be,
        // what is left of it would decode as something it is not.
        const auto* s = reinterpret_cast<const uint8_t*>(&datagram.from.sin_addr.s_addr);
        LogFormat(Verbosity_Warning, "[Client] Dropped a datagram from %d.%d.%d.%d longer than the %ld bytes received",
                  s[0], s[1], s[2], s[3], datagram.length);
        return false;
    }
    packet.command = header->command;
    packet.declared = header->payloadBytes;
    packet.payload = datagram.data + PACKET_HEADER_SIZE;
    // Only the bytes of this datagram are ever read, whatever its header claims.
    packet.payloadBytes = std::min<int>(packet.declared, static_cast<int>(datagram.length) - PACKET_HEADER_SIZE);
    packet.datagram = &datagram;
    return true;
}

}  // namespace kinlume
