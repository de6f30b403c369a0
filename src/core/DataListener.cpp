// The multicast data channel: frames streamed by the server to the group.
#include <algorithm>
#include <cstring>

#include "core/ClientCore.h"
#include "core/ListenerReceive.h"
#include "net/LogChannel.h"
#include "protocol/FrameDecoder.h"

namespace kinlume {

void ClientCore::RunDataListener(ListenerControl& control) {
    SocketHandle socket;
    {
        // The start opened the socket; a stop takes it out under this lock.
        MutexLock lock(m_DataSocketMutex);
        if (control.Stopping()) return;
        socket = m_DataSocket;
    }
    if (socket != INVALID_SOCKET_HANDLE) EnableArrivalStamps(socket);
    ClearFrame(m_StreamFrame, m_StreamFrameCapacity);

    DecodeFailureReport failures;
    ReceiveBatch batch(kReceiveBatch);
    const auto handle = [&](const Packet& packet) {
        if (!ShowDatagram(*packet.datagram, control)) return false;
        bool stop = false;
        HandleDataDatagram(packet, control, failures, stop);
        return !stop;
    };
    while (ReceiveBatchFrom(socket, batch, control)) {
        if (!HandOver(batch.Datagrams(), control, handle)) return;
    }
}

void ClientCore::HandleDataDatagram(const Packet& packet, ListenerControl& control, DecodeFailureReport& failures,
                                    bool& stop) {
    const uint32_t sender = packet.datagram->from.sin_addr.s_addr;
    const auto* s = reinterpret_cast<const uint8_t*>(&sender);
    if (sender != m_ServerDescription->HostAddress()) {
        LogFormat(Verbosity_Debug, "[Client] Ignoring packet from %d.%d.%d.%d", s[0], s[1], s[2], s[3]);
        return;
    }
    const int command = packet.command;
    const bool versionUnknown = !m_ServerDescription->VersionKnown();
    if (!(command == KIN_FRAME && versionUnknown)) MarkHeard();
    if (!m_ServerDescription->Present()) AnnounceConnection();

    const int declared = packet.declared;
    const int payloadBytes = packet.payloadBytes;
    LogFormat(Verbosity_Debug, "[Client] Handling packet from %d.%d.%d.%d: Command=%d, nDataBytes=%d", s[0], s[1],
              s[2], s[3], command, declared);

    if (command == KIN_FRAME) {
        if (versionUnknown) {
            DropFrameWithoutVersion();
            return;
        }
        if (DecodeStreamFrame(packet.payload, payloadBytes, failures)) {
            DeliverStreamFrame(packet.datagram->arrival, control, stop);
        }
    } else if (command == KIN_MESSAGE_TEXT) {
        const auto* text = reinterpret_cast<const char*>(packet.payload);
        const int length = static_cast<int>(strnlen(text, static_cast<size_t>(std::max(payloadBytes, 0))));
        LogFormat(Verbosity_Debug, "[Client] MESSAGESTRING: %.*s", length, text);
    }
}

}  // namespace kinlume
