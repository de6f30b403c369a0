#include "core/ReplyEvent.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kinlume {

namespace {

void CopyReply(const sMessagePacket& packet, int payloadBytes, sDataDescriptions* descriptions,
               ReplyCopy& to) {
    const int bytes = std::clamp(payloadBytes, 0, MAX_PACKETSIZE);
    to.packet.Command = packet.Command;
    to.packet.nDataBytes = packet.nDataBytes;
    std::memcpy(to.packet.Payload, packet.Payload, static_cast<size_t>(bytes));
    to.payloadBytes = bytes;
    to.descriptions = descriptions;
}

}  // namespace

ReplyEvent::ReplyEvent() : m_Slot(new ReplyCopy) {
    m_Slot->packet.Command = 0;
    m_Slot->packet.nDataBytes = 0;
}

ReplyEvent::~ReplyEvent() { delete m_Slot; }

void ReplyEvent::Reset() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Signalled = false;
    m_Slot->packet.Command = 0;
    m_Slot->packet.nDataBytes = 0;
    m_Slot->payloadBytes = 0;
    m_Slot->descriptions = nullptr;
}

void ReplyEvent::Set(const sMessagePacket& packet, int payloadBytes, sDataDescriptions* descriptions) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        CopyReply(packet, payloadBytes, descriptions, *m_Slot);
        m_Signalled = true;
    }
    m_Signal.notify_all();
}

bool ReplyEvent::Wait(int timeoutMs, ReplyCopy& reply) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    const auto timeout = std::chrono::milliseconds(std::max(timeoutMs, 0));
    if (!m_Signal.wait_for(lock, timeout, [this] { return m_Signalled; })) return false;
    m_Signalled = false;
    CopyReply(m_Slot->packet, m_Slot->payloadBytes, m_Slot->descriptions, reply);
    return true;
}

}  // namespace kinlume
