#include "core/ReplyEvent.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kinlume {

namespace {

void CopyReply(uint16_t command, uint16_t declared, const unsigned char* payload, int payloadBytes,
               sDataDescriptions* descriptions, ReplyCopy& to) {
    const int bytes = std::clamp(payloadBytes, 0, MAX_PACKETSIZE);
    to.packet.Command = command;
    to.packet.nDataBytes = declared;
    std::memcpy(to.packet.Payload, payload, static_cast<size_t>(bytes));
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

void ReplyEvent::Set(uint16_t command, uint16_t declared, const unsigned char* payload, int payloadBytes,
                     sDataDescriptions* descriptions) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        CopyReply(command, declared, payload, payloadBytes, descriptions, *m_Slot);
        m_Signalled = true;
    }
    m_Signal.notify_all();
}

bool ReplyEvent::Wait(int timeoutMs, ReplyCopy& reply) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    const auto timeout = std::chrono::milliseconds(std::max(timeoutMs, 0));
    if (!m_Signal.wait_for(lock, timeout, [this] { return m_Signalled; })) return false;
    m_Signalled = false;
    CopyReply(m_Slot->packet.Command, m_Slot->packet.nDataBytes, m_Slot->packet.Payload, m_Slot->payloadBytes,
              m_Slot->descriptions, reply);
    return true;
}

}  // namespace kinlume
