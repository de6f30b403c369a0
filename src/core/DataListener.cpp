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
    std::memset(&m_DataPacket, 0, sizeof m_DataPacket);

    DecodeFailureReport failures;
    sockaddr_in from;
    int received = 0;
    while (ReceiveDatagram(socket, m_DataPacket, control, from, received, m_DataArrival)) {
        if (!ShowDatagram(from, m_DataPacket, received, m_DataArrival, control)) return;
        bool stop = false;
        HandleDataDatagram(from, received, control, failures, stop);
        if (stop) return;
    }
}

void ClientCore::HandleDataDatagram(const sockaddr_in& from, int received, ListenerControl& control,
                                    DecodeFailureReport& failures, bool& stop) {
    const uint32_t sender = from.sin_addr.s_addr;
    const auto* s = reinterpret_cast<const uint8_t*>(&sender);
    if (sender != m_ServerDescription->HostAddress()) {
        LogFormat(Verbosity_Debug, "[Client] Ignoring packet from %d.%d.%d.%d", s[0], s[1], s[2], s[3]);
        return;
    }
    const int command = m_DataPacket.Command;
    const bool versionUnknown = !m_ServerDescription->VersionKnown();
    if (!(command == KIN_FRAME && versionUnknown)) MarkHeard();
    if (!m_ServerDescription->Present()) AnnounceConnection();

    const int declared = m_DataPacket.nDataBytes;
    const int payloadBytes = std::min(declared, received - PACKET_HEADER_SIZE);
    LogFormat(Verbosity_Debug, "[Client] Handling packet from %d.%d.%d.%d: Command=%d, nDataBytes=%d", s[0], s[1],
              s[2], s[3], command, declared);

    if (command == KIN_FRAME) {
        if (versionUnknown) {
            DropFrameWithoutVersion();
            return;
        }
        if (DecodeStreamFrame(m_DataPacket.Payload, payloadBytes, failures)) DeliverStreamFrame(m_DataArrival, control, stop);
    } else if (command == KIN_MESSAGE_TEXT) {
        const auto* text = reinterpret_cast<const char*>(m_DataPacket.Payload);
        const int length = static_cast<int>(strnlen(text, static_cast<size_t>(std::max(payloadBytes, 0))));
        LogFormat(Verbosity_Debug, "[Client] MESSAGESTRING: %.*s", length, text);
    }
}

}  // namespace kinlume
