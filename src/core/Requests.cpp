// Requests to the server and the waits for their replies.
#include <cstring>

#include "core/ClientCore.h"
#include "net/LogChannel.h"

namespace kinlume {

namespace {

// A request from its first send to its result; what it left unanswered is
// late from then on.
class RequestScope {
public:
    RequestScope(RequestTracker& tracker, ReplyKind kind) : m_Tracker(tracker) { m_Tracker.Begin(kind); }
    ~RequestScope() { m_Tracker.End(); }
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

private:
    RequestTracker& m_Tracker;
};

constexpr int kModelTries = 3;
constexpr int kModelWaitMs = 100;
constexpr int kPollWaitMs = 500;
// The largest datagram that UDP over IPv4 sends (65,535 bytes less the IP
// and UDP headers): a longer text would pass the 16-bit payload length and
// then fail at the send, unseen.
constexpr int kMaxDatagram = 65507;
static_assert(PACKET_HEADER_SIZE + MAX_MESSAGE_LENGTH + 1 == kMaxDatagram);
static_assert(MAX_MESSAGE_LENGTH + 1 <= MAX_PACKETSIZE);

constexpr const char* kTextTooLong = "[Client] Request text too long.";

}  // namespace

bool ClientCore::BuildTextPacket(uint16_t command, const char* text) {
    // A text of any length is measured only up to one byte past the limit.
    const size_t length = text != nullptr ? strnlen(text, MAX_MESSAGE_LENGTH + 1) : 0;
    if (length > static_cast<size_t>(MAX_MESSAGE_LENGTH)) return false;
    m_CommandPacket.Command = command;
    if (text == nullptr) {
        m_CommandPacket.nDataBytes = 0;
        return true;
    }
    m_CommandPacket.nDataBytes = static_cast<uint16_t>(length + 1);
    std::memcpy(m_CommandPacket.Payload, text, length + 1);
    return true;
}

bool ClientCore::SendCommandPacket() {
    const sockaddr_in to = m_ServerDescription->CommandAddress();
    return SendTo(m_CommandSocket, &m_CommandPacket, PACKET_HEADER_SIZE + m_CommandPacket.nDataBytes, to) >= 0;
}

bool ClientCore::RequestCycle(int timeoutMs) {
    // A failed send shows as a missing reply. Before the first start there
    // is no event to wait on: nothing can answer.
    if (!m_ReplyEvent) {
        SendCommandPacket();
        return false;
    }
    m_ReplyEvent->Reset();
    m_Requests.Sent(timeoutMs);
    SendCommandPacket();
    return m_ReplyEvent->Wait(timeoutMs, *m_RequestReply);
}

int ClientCore::SendMessageAndWait(const char* message, int tries, int timeoutMs, void** response,
                                   int* responseSize) {
    if (responseSize != nullptr) *responseSize = 0;
    const char* text = message != nullptr ? message : "";
    LogFormat(Verbosity_Debug, "[Client] Requesting: %s", text);

    if (!BuildTextPacket(KIN_TEXT_REQUEST, text)) {
        LogMessage(Verbosity_Error, kTextTooLong);
        if (response != nullptr) *response = nullptr;
        return ErrorCode_InvalidArgument;
    }
    RequestScope request(m_Requests, ReplyKind::Text);
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (!RequestCycle(timeoutMs)) continue;
        const ReplyCopy& reply = *m_RequestReply;
        switch (reply.packet.Command) {
            case KIN_TEXT_REPLY:
                if (response != nullptr) *response = m_RequestReply->packet.Payload;
                if (responseSize != nullptr) *responseSize = reply.payloadBytes;
                return ErrorCode_OK;
            case KIN_UNRECOGNIZED_REQUEST:
                LogMessage(Verbosity_Debug, "[Client] Server returned KIN_UNRECOGNIZED_REQUEST.");
                if (response != nullptr) *response = nullptr;
                return ErrorCode_NotRecognized;
            default:
                LogMessage(Verbosity_Debug, "[Client] internal error processing request.");
                return ErrorCode_Internal;
        }
    }
    if (response != nullptr) *response = nullptr;
    return ErrorCode_Network;
}

int ClientCore::SendMessage(const char* message) {
    if (!BuildTextPacket(KIN_MESSAGE_TEXT, message)) {
        LogMessage(Verbosity_Error, kTextTooLong);
        return ErrorCode_InvalidArgument;
    }
    // No reply follows, so the send is the only outcome there is to report.
    if (!SendCommandPacket()) {
        if (m_CommandSocket != INVALID_SOCKET_HANDLE) ReportSocketError();
        return ErrorCode_Network;
    }
    return ErrorCode_OK;
}

int ClientCore::GetDataDescriptions(sDataDescriptions** descriptions) {
    m_CommandPacket.Command = KIN_MODELS_REQUEST;
    m_CommandPacket.nDataBytes = 0;
    RequestScope request(m_Requests, ReplyKind::Models);
    for (int attempt = 0; attempt < kModelTries; ++attempt) {
        if (!RequestCycle(kModelWaitMs)) continue;
        if (m_RequestReply->packet.Command != KIN_MODELS_REPLY) continue;
        sDataDescriptions* list = TakeList(m_RequestReply->descriptions);
        if (descriptions != nullptr) *descriptions = list;
        return list != nullptr ? list->nDescriptions : 0;
    }
    LogMessage(Verbosity_Error, "[Client] Request model definiton received no response from server.");
    return 0;
}

void ClientCore::HoldList(std::unique_ptr<DecodedDescriptions> decoded) {
    // A request takes at most one list per try; more than this many held
    // means replies nobody takes, and the oldest go.
    constexpr size_t kMaxHeld = 4;
    MutexLock lock(m_ListMutex);
    m_LastDescriptions.store(decoded->list(), std::memory_order_release);
    if (m_UnclaimedLists.size() >= kMaxHeld) m_UnclaimedLists.erase(m_UnclaimedLists.begin());
    m_UnclaimedLists.push_back(std::move(decoded));
}

sDataDescriptions* ClientCore::TakeList(sDataDescriptions* received) {
    MutexLock lock(m_ListMutex);
    sDataDescriptions* taken = nullptr;
    for (const std::unique_ptr<DecodedDescriptions>& held : m_UnclaimedLists) {
        if (received != nullptr && held->list() == received && held->Keep()) taken = received;
    }
    m_UnclaimedLists.clear();
    m_LastDescriptions.store(taken, std::memory_order_release);
    return taken;
}

int ClientCore::GetServerDescription(sServerDescription* description) {
    const sServerDescription current = m_ServerDescription->Description();
    if (description == nullptr || current.HostComputerAddress[0] == 0) return ErrorCode_Network;
    std::memcpy(description, &current, sizeof current);
    return ErrorCode_OK;
}

sFrameOfMocapData* ClientCore::PollFrameOfData() {
    m_CommandPacket.Command = KIN_FRAME_REQUEST;
    m_CommandPacket.nDataBytes = 0;
    RequestScope request(m_Requests, ReplyKind::Frame);
    if (!RequestCycle(kPollWaitMs)) return nullptr;
    // Set by the command listener before it signalled the reply.
    m_PolledArrival = m_PolledArrivalPending;
    return &m_PolledFrame;
}

}  // namespace kinlume
