#include "core/ClientCore.h"

#include <cstring>

#include "protocol/FrameDecoder.h"
#include "protocol/ModelDecoder.h"

namespace kinlume {

namespace {

// The plain dotted-quad conversion: anything else gives 255.255.255.255.
uint32_t DottedQuad(const char* text) { return inet_addr(text); }

}  // namespace

ClientCore::ClientCore()
    : m_LocalPort(0),
      m_CommandPort(DEFAULT_COMMAND_PORT),
      m_DataPort(DEFAULT_DATA_PORT) {
    // The frame records are constructed empty by their member initializers;
    // the server description is cleared by ServerState's.
    std::memset(m_MulticastGroup, 0, sizeof m_MulticastGroup);
    std::strcpy(m_MulticastGroup, DEFAULT_MULTICAST_GROUP);
    m_MulticastAddress = DottedQuad(m_MulticastGroup);
    m_LocalAddress = DottedQuad("127.0.0.1");
    m_ServerAddress = DottedQuad("255.255.255.255");
}

ClientCore::~ClientCore() {
    EndConnection();
    ReleaseFrameArrays(m_StreamFrame, m_StreamFrameCapacity);
    ReleaseFrameArrays(m_PolledFrame, m_PolledFrameCapacity);
}

void ClientCore::SetMulticastGroup(const char* group) {
    if (group == nullptr) return;
    // Texts of 128 bytes or more do not fit; keep what fits, terminated.
    const size_t length = strnlen(group, sizeof m_MulticastGroup - 1);
    std::memcpy(m_MulticastGroup, group, length);
    m_MulticastGroup[length] = '\0';
    m_MulticastAddress = DottedQuad(m_MulticastGroup);
}

void ClientCore::SetDataCallback(DataCallback callback, void* userData) {
    m_DataCallback.store(callback, std::memory_order_release);
    m_CallbackUserData.store(userData, std::memory_order_release);
}

void ClientCore::SetDatagramCallback(DatagramCallback callback, void* userData) {
    m_DatagramCallback.store(callback, std::memory_order_release);
    m_DatagramUserData.store(userData, std::memory_order_release);
}

bool ClientCore::ShowDatagram(const ReceivedDatagram& datagram, ListenerControl& control) {
    const DatagramCallback callback = m_DatagramCallback.load(std::memory_order_acquire);
    if (callback == nullptr || datagram.from.sin_addr.s_addr != m_ServerDescription->HostAddress()) return true;
    callback(datagram.data, static_cast<int>(datagram.length), &datagram.arrival,
             m_DatagramUserData.load(std::memory_order_acquire));
    // The callback may have stopped the connection, even destroyed the core.
    return !control.Stopping();
}

int ClientCore::UnpackFrameOfData(const unsigned char* payload, int payloadBytes, sFrameOfMocapData* frame) {
    const ProtocolVersion version = m_ServerDescription->Version();
    if (frame == &m_StreamFrame) {
        return kinlume::UnpackFrameOfData(payload, payloadBytes, frame, version, m_StreamFrameCapacity);
    }
    if (frame == &m_PolledFrame) {
        return kinlume::UnpackFrameOfData(payload, payloadBytes, frame, version, m_PolledFrameCapacity);
    }
    return kinlume::UnpackFrameOfData(payload, payloadBytes, frame, version);
}

std::unique_ptr<DecodedDescriptions> ClientCore::UnpackModelDefinitions(const unsigned char* payload,
                                                                        int payloadBytes) {
    return kinlume::DecodeModelDefinitions(payload, payloadBytes, m_ServerDescription->Version());
}

}  // namespace kinlume
