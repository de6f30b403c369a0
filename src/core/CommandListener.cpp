// The command channel: ping replies, replies to requests, polled frames and,
// for the unicast type, the streamed frames.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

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

void ClientCore::RunCommandListener(ListenerControl& control, bool unicast) {
    // Taken once: a stop takes the socket out of the core before it closes it.
    const SocketHandle socket = m_CommandSocket;
    Silence silence;
    silence.ping = std::make_unique<sMessagePacket>();
    WritePing(*silence.ping);
    DecodeFailureReport failures;
    const std::function<void()> whileWaiting = [&] { CheckSilence(socket, silence); };
    if (!SetWaitTick(socket)) ReportSocketError();
    EnableArrivalStamps(socket);
    // Only the unicast stream can queue up here; replies come one at a time.
    ReceiveBatch batch(unicast ? kReceiveBatch : 1);
    const auto handle = [&](const Packet& packet) {
        if (!ShowDatagram(*packet.datagram, control)) return false;
        bool stop = false;
        HandleCommandDatagram(packet, unicast, control, failures, stop);
        if (stop) return false;
        // A datagram from the server has just ended any silence, and only a
        // reported one needs a word; others (say, a flood from elsewhere, or
        // a stream that cannot be decoded yet) must not hold back the re-ping
        // that the wait tick would send.
        if (silence.reported || packet.datagram->from.sin_addr.s_addr != m_ServerDescription->HostAddress() ||
            !m_ServerDescription->VersionKnown()) {
            CheckSilence(socket, silence);
        }
        return true;
    };
    while (ReceiveBatchFrom(socket, batch, control, whileWaiting)) {
        if (!HandOver(batch.Datagrams(), control, handle)) return;
    }
}

void ClientCore::StartSilenceClock() {
    m_HeardSinceCheck.store(false, std::memory_order_relaxed);
    m_FramesWithoutVersion.store(0, std::memory_order_relaxed);
    m_LastHeard.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

void ClientCore::CheckSilence(SocketHandle socket, Silence& silence) {
    if (!m_Initialized.load(std::memory_order_acquire)) return;
    const auto now = std::chrono::steady_clock::now();
    if (m_HeardSinceCheck.exchange(false, std::memory_order_relaxed)) {
        m_LastHeard.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    }
    const auto heard = std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(m_LastHeard.load(std::memory_order_relaxed)));
    // Until a ping reply has given the version the server counts as heard for
    // a shorter time: its reply may have been lost while it streams, and only
    // another ping brings one.
    const auto silenceAllowed = m_ServerDescription->VersionKnown() ? kSilence : kRepingInterval;
    if (now - heard < silenceAllowed) {
        if (silence.reported) {
            LogMessage(Verbosity_Info, "[Client] The server is heard again.");
            silence.reported = false;
        }
        return;
    }
    if (now - silence.lastPing < kRepingInterval) return;
    if (!silence.reported && now - heard >= kSilence) {
        if (m_FramesWithoutVersion.load(std::memory_order_relaxed) > 0) {
            LogMessage(Verbosity_Warning,
                       "[Client] Frames arrive, but the server has not answered the ping that gives its protocol "
                       "version; they are dropped until it does. Pinging it again every second.");
        } else {
            LogMessage(Verbosity_Warning,
                       "[Client] Nothing heard from the server for 2 s; pinging it again every second.");
        }
        silence.reported = true;
    }
    silence.lastPing = now;
    const sockaddr_in to = m_ServerDescription->PingAddress();
    NotePingSent();
    SendTo(socket, silence.ping.get(), PACKET_HEADER_SIZE + sizeof(sSenderInfo), to);
}

void ClientCore::DropFrameWithoutVersion() {
    m_FramesWithoutVersion.fetch_add(1, std::memory_order_relaxed);
    LogMessage(Verbosity_Debug, "[Client] Frame dropped: the server's protocol version is not known yet");
}

bool ClientCore::DecodeStreamFrame(const unsigned char* payload, int payloadBytes, DecodeFailureReport& failures) {
    char reason[LOG_LINE_SIZE] = {};
    {
        // A server that sends another protocol version than it announced
        // makes every frame fail: the decoder's messages go into one report
        // a second instead of a line each.
        HeldMessages held;
        if (UnpackFrameOfData(payload, payloadBytes, &m_StreamFrame) > 1) return true;
        std::memcpy(reason, held.last(), sizeof reason);
    }
    LogMessage(Verbosity_Debug, "[Client] Error unpacking frame of data");
    failures.Failed(reason, m_ServerDescription->Version());
    return false;
}

void ClientCore::HandleCommandDatagram(const Packet& packet, bool unicast, ListenerControl& control,
                                       DecodeFailureReport& failures, bool& stop) {
    const sockaddr_in& from = packet.datagram->from;
    const sFrameArrival& arrival = packet.datagram->arrival;
    const uint32_t sender = from.sin_addr.s_addr;
    const uint8_t* s = Octets(sender);
    const int command = packet.command;
    const int declared = packet.declared;
    const int payloadBytes = packet.payloadBytes;
    const unsigned char* payload = packet.payload;

    LogFormat(Verbosity_Debug, "[Client] Received command from %d.%d.%d.%d: Command=%d, nDataBytes=%d", s[0],
              s[1], s[2], s[3], command, declared);

    // Replies and frames are taken only from the server's address (any, while
    // none is known); pings and texts are only logged.
    const bool reply = command == KIN_TEXT_REPLY || command == KIN_UNRECOGNIZED_REQUEST ||
                       command == KIN_MODELS_REPLY || command == KIN_FRAME;
    const uint32_t server = m_ServerDescription->HostAddress();
    if (reply && server != 0 && sender != server) {
        LogFormat(Verbosity_Debug, "[Client] Ignoring packet from %d.%d.%d.%d", s[0], s[1], s[2], s[3]);
        return;
    }
    // A streamed frame before the version is known does not count: the
    // server must still be pinged until its reply tells how to decode it.
    const bool versionUnknown = !m_ServerDescription->VersionKnown();
    if (sender == server && !(command == KIN_FRAME && unicast && versionUnknown)) MarkHeard();

    switch (command) {
        case KIN_PING: {
            const sSenderInfo info = ReadSenderInfo(payload, payloadBytes);
            LogFormat(Verbosity_Debug, "KIN_PING: %s, Version %d.%d.%d.%d", info.SenderName, info.AppVersion[0],
                      info.AppVersion[1], info.AppVersion[2], info.AppVersion[3]);
            break;
        }
        case KIN_PING_REPLY: {
            AdoptServer(from, ReadSenderInfo(payload, payloadBytes));
            break;
        }
        case KIN_TEXT_REPLY:
        case KIN_UNRECOGNIZED_REQUEST:
            if (m_Requests.Claim(ReplyKind::Text)) {
                m_ReplyEvent->Set(packet.command, packet.declared, payload, payloadBytes, nullptr);
            }
            break;
        case KIN_MODELS_REPLY: {
            if (!m_Requests.Claim(ReplyKind::Models)) break;
            // Decoded only for a model request; another request that waits
            // judges the reply by its type alone.
            sDataDescriptions* list = nullptr;
            if (m_Requests.Waiting(ReplyKind::Models)) {
                std::unique_ptr<DecodedDescriptions> decoded = UnpackModelDefinitions(payload, payloadBytes);
                if (decoded) {
                    list = decoded->list();
                    HoldList(std::move(decoded));
                }
            }
            m_ReplyEvent->Set(packet.command, packet.declared, payload, payloadBytes, list);
            break;
        }
        case KIN_FRAME: {
            if (!unicast) {
                if (!m_Requests.Claim(ReplyKind::Frame)) break;
                UnpackFrameOfData(payload, payloadBytes, &m_PolledFrame);
                m_PolledArrivalPending = arrival;
                m_ReplyEvent->Set(packet.command, packet.declared, payload, payloadBytes, nullptr);
                break;
            }
            // A frame from the command port answers a poll only while one is
            // outstanding; otherwise it is the stream, whichever port that
            // comes from.
            if (from.sin_port == m_ServerDescription->CommandPort() && m_Requests.Expecting(ReplyKind::Frame)) {
                if (!m_Requests.Claim(ReplyKind::Frame)) break;
                if (UnpackFrameOfData(payload, payloadBytes, &m_PolledFrame) <= 1) {
                    LogMessage(Verbosity_Debug, "[Client] Error unpacking frame of data");
                } else {
                    m_PolledArrivalPending = arrival;
                    m_ReplyEvent->Set(packet.command, packet.declared, payload, payloadBytes, nullptr);
                }
                break;
            }
            if (versionUnknown) {
                DropFrameWithoutVersion();
                break;
            }
            if (DecodeStreamFrame(payload, payloadBytes, failures)) DeliverStreamFrame(arrival, control, stop);
            break;
        }
        case KIN_MESSAGE_TEXT: {
            const int length = static_cast<int>(strnlen(reinterpret_cast<const char*>(payload),
                                                        static_cast<size_t>(std::max(payloadBytes, 0))));
            LogFormat(Verbosity_Debug, "[Client] Received message: %.*s", length,
                      reinterpret_cast<const char*>(payload));
            break;
        }
        default:
            break;  // KIN_TEXT_REQUEST, KIN_MODELS_REQUEST, KIN_FRAME_REQUEST and unknown types
    }
}

void ClientCore::AdoptServer(const sockaddr_in& from, const sSenderInfo& info) {
    if (!m_ServerDescription->AdoptPingReply(from, info)) {
        LogMessage(Verbosity_Debug, "[Client] Received ping from another Client.  Ignoring.");
        return;
    }
    const int64_t pingSentAt = m_PingSentAt.exchange(0, std::memory_order_relaxed);
    if (pingSentAt != 0) {
        const auto sent = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(pingSentAt));
        m_Requests.ReplyTimeMeasured(std::chrono::steady_clock::now() - sent);
    }
    if (m_HostLookup.Start(m_ServerDescription)) m_LookupThreadId.fetch_add(1, std::memory_order_relaxed);
    if (!m_ServerDescription->Present()) AnnounceConnection();
}

void ClientCore::NotePingSent() {
    m_PingSentAt.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

void ClientCore::DeliverStreamFrame(const sFrameArrival& arrival, ListenerControl& control, bool& stop) {
    DataCallback callback = m_DataCallback.load(std::memory_order_acquire);
    if (callback == nullptr) return;
    m_StreamArrival = arrival;
    callback(&m_StreamFrame, m_CallbackUserData.load(std::memory_order_acquire));
    // The callback may have stopped the connection, even destroyed the core:
    // look at nothing but the control block.
    stop = control.Stopping();
}

}  // namespace kinlume
