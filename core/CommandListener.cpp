// The command channel: ping replies, replies to requests, polled frames and,
// for the unicast type, the streamed frames.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "core/ClientCore.h"
#include "core/ListenerReceive.h"
#include "net/LogChannel.h"

namespace kinlume {

namespace {

const uint8_t* Octets(const uint32_t& address) { return reinterpret_cast<const uint8_t*>(&address); }

// The sender info that arrived, zero-filled beyond it; the name always ends
// within its field.
sSenderInfo ReadSenderInfo(const unsigned char* payload, int payloadBytes) {
    sSenderInfo info;
    std::memset(&info, 0, sizeof info);
    std::memcpy(&info, payload, static_cast<size_t>(std::min<int>(payloadBytes, sizeof info)));
    info.SenderName[MAX_NAMELENGTH - 1] = '\0';
    return info;
}

}  // namespace

void ClientCore::RunCommandListener() { ListenOnCommandChannel(false); }

void ClientCore::ListenOnCommandChannel(bool unicast) {
    // Taken once: the thread keeps both even when the core lets go of them.
    const std::shared_ptr<ListenerControl> control = m_CommandControl;
    const SocketHandle socket = m_CommandSocket;
    sockaddr_in from;
    int received = 0;
    while (ReceiveDatagram(socket, m_ReplyPacket, *control, from, received)) {
        bool stop = false;
        HandleCommandDatagram(from, received, unicast, control, stop);
        if (stop) return;
    }
}

void ClientCore::HandleCommandDatagram(const sockaddr_in& from, int received, bool unicast,
                                       const std::shared_ptr<ListenerControl>& control, bool& stop) {
    const uint32_t sender = from.sin_addr.s_addr;
    const uint8_t* s = Octets(sender);
    const int command = m_ReplyPacket.Command;
    const int declared = m_ReplyPacket.nDataBytes;
    // Only the bytes of this datagram are ever read, whatever its header claims.
    const int payloadBytes = std::min(declared, received - PACKET_HEADER_SIZE);
    const unsigned char* payload = m_ReplyPacket.Payload;

    LogFormat(Verbosity_Debug, "[Client] Received command from %d.%d.%d.%d: Command=%d, nDataBytes=%d", s[0],
              s[1], s[2], s[3], command, declared);

    switch (command) {
        case KIN_PING: {
            const sSenderInfo info = ReadSenderInfo(payload, payloadBytes);
            LogFormat(Verbosity_Debug, "KIN_PING: %s, Version %d.%d.%d.%d", info.SenderName, info.AppVersion[0],
                      info.AppVersion[1], info.AppVersion[2], info.AppVersion[3]);
            break;
        }
        case KIN_PING_REPLY: {
            const uint32_t known = m_HostAddressMirror.load(std::memory_order_acquire);
            if (known != 0 && known != sender) {
                LogMessage(Verbosity_Debug, "[Client] Received ping from another Client.  Ignoring.");
                break;
            }
            AdoptServer(from, ReadSenderInfo(payload, payloadBytes));
            break;
        }
        case KIN_TEXT_REPLY:
        case KIN_UNRECOGNIZED_REQUEST:
            m_ReplyEvent->Set(m_ReplyPacket, payloadBytes, nullptr);
            break;
        case KIN_MODELS_REPLY: {
            sDataDescriptions* list = UnpackModelDefinitions(payload, payloadBytes);
            m_LastDescriptions.store(list, std::memory_order_release);
            m_ReplyEvent->Set(m_ReplyPacket, payloadBytes, list);
            break;
        }
        case KIN_FRAME: {
            if (!unicast) {
                UnpackFrameOfData(payload, payloadBytes, &m_PolledFrame);
                m_ReplyEvent->Set(m_ReplyPacket, payloadBytes, nullptr);
                break;
            }
            if (from.sin_port == m_CommandPortMirror.load(std::memory_order_acquire)) {
                if (UnpackFrameOfData(payload, payloadBytes, &m_PolledFrame) <= 1) {
                    LogMessage(Verbosity_Debug, "[Client] Error unpacking frame of data\n");
                } else {
                    m_ReplyEvent->Set(m_ReplyPacket, payloadBytes, nullptr);
                }
                break;
            }
            if (UnpackFrameOfData(payload, payloadBytes, &m_StreamFrame) <= 1) {
                LogMessage(Verbosity_Debug, "[Client] Error unpacking frame of data\n");
                break;
            }
            if (DataCallback callback = m_DataCallback.load(std::memory_order_acquire)) {
                callback(&m_StreamFrame, m_CallbackUserData.load(std::memory_order_acquire));
                // The callback may have stopped the connection, even destroyed
                // the core: look at nothing but the control block.
                if (control->Stopping()) stop = true;
            }
            break;
        }
        case KIN_MESSAGE_TEXT: {
            const int length = static_cast<int>(strnlen(reinterpret_cast<const char*>(payload),
                                                        static_cast<size_t>(std::max(payloadBytes, 0))));
            LogFormat(Verbosity_Debug, "[Client] Received message: %.*s\n", length,
                      reinterpret_cast<const char*>(payload));
            break;
        }
        default:
            break;  // KIN_TEXT_REQUEST, KIN_MODELS_REQUEST, KIN_FRAME_REQUEST and unknown types
    }
}

void ClientCore::AdoptServer(const sockaddr_in& from, const sSenderInfo& info) {
    {
        std::lock_guard<std::mutex> lock(m_DescriptionMutex);
        std::memset(&m_ServerCommandAddr, 0, sizeof m_ServerCommandAddr);
        m_ServerCommandAddr.sin_family = AF_INET;
        m_ServerCommandAddr.sin_port = from.sin_port;
        m_ServerCommandAddr.sin_addr = from.sin_addr;
        m_CommandPortMirror.store(from.sin_port, std::memory_order_release);

        std::memset(m_ServerDescription.HostApp, 0, sizeof m_ServerDescription.HostApp);
        std::memcpy(m_ServerDescription.HostApp, info.SenderName, strnlen(info.SenderName, MAX_NAMELENGTH - 1));
        std::memcpy(m_ServerDescription.HostAppVersion, info.AppVersion, 4);
        std::memcpy(m_ServerDescription.KinlumeVersion, info.ProtocolVersion, 4);
        std::memcpy(m_ServerDescription.HostComputerAddress, &from.sin_addr.s_addr, 4);
        m_VersionMajorMirror.store(info.ProtocolVersion[0], std::memory_order_release);
        m_VersionMinorMirror.store(info.ProtocolVersion[1], std::memory_order_release);
        m_HostAddressMirror.store(from.sin_addr.s_addr, std::memory_order_release);
    }
    StartLookup();
    if (!m_HostPresentMirror.load(std::memory_order_acquire)) AnnounceConnection();
}

}  // namespace kinlume
