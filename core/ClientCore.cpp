#include "core/ClientCore.h"

#include <arpa/inet.h>

#include <cstring>

#include "protocol/FrameDecoder.h"
#include "protocol/ModelDecoder.h"

namespace kinlume {

namespace {

constexpr const char* kLoopbackText = "127.0.0.1";
constexpr const char* kNoServerText = "255.255.255.255";

// The plain dotted-quad conversion: anything else gives 255.255.255.255.
uint32_t DottedQuad(const char* text) { return inet_addr(text); }

}  // namespace

ClientCore::ClientCore() {
    // The frame records are constructed empty by their member initializers.
    std::memset(m_MulticastGroup, 0, sizeof m_MulticastGroup);
    std::strcpy(m_MulticastGroup, DEFAULT_MULTICAST_GROUP);
    m_MulticastAddress = DottedQuad(m_MulticastGroup);
    SetDefaults();
    std::memset(&m_ServerCommandAddr, 0, sizeof m_ServerCommandAddr);
    m_RequestReply = std::make_unique<ReplyCopy>();
}

void ClientCore::SetDefaults() {
    m_Initialized = 0;
    m_LastDescriptions = nullptr;
    m_LocalPort = 0;
    m_CommandPort = DEFAULT_COMMAND_PORT;
    m_DataPort = DEFAULT_DATA_PORT;
    m_LocalAddress = DottedQuad(kLoopbackText);
    m_ServerAddress = DottedQuad(kNoServerText);
    m_DataCallback = nullptr;
    m_CallbackUserData = nullptr;
    m_CommandSocket = INVALID_SOCKET_HANDLE;
    m_DataSocket = INVALID_SOCKET_HANDLE;
    // No server counts as known before the first start.
    std::memset(&m_ServerDescription, 0, sizeof m_ServerDescription);
}

ClientCore::~ClientCore() {
    EndConnection();
    JoinRetiredThreads();
    // A retired thread that is the calling one (the client destroyed from
    // inside its own data callback) cannot be joined: it leaves on its own
    // once the callback returns, without touching the core again.
    for (std::thread& thread : m_RetiredThreads) {
        if (thread.joinable()) thread.detach();
    }
    ReleaseFrameArrays(m_StreamFrame, m_StreamFrameCapacity);
    ReleaseFrameArrays(m_PolledFrame, m_PolledFrameCapacity);
}

int ClientCore::Initialize(char* localAddress, char* serverAddress, int commandPort) {
    return Initialize(localAddress, serverAddress, commandPort, 0);
}

void ClientCore::SetMulticastGroup(const char* group) {
    if (group == nullptr) return;
    // Texts of 128 bytes or more do not fit; keep what fits, terminated.
    const size_t length = strnlen(group, sizeof m_MulticastGroup - 1);
    // A 200-byte text keeps its first 127 bytes, with the terminator at index 127.
    std::memcpy(m_MulticastGroup, group, length);
    m_MulticastGroup[length] = '\0';
    m_MulticastAddress = DottedQuad(m_MulticastGroup);
}

void ClientCore::SetDataCallback(DataCallback callback, void* userData) {
    m_DataCallback.store(callback, std::memory_order_release);
    m_CallbackUserData.store(userData, std::memory_order_release);
}

int ClientCore::UnpackFrameOfData(const unsigned char* payload, int payloadBytes, sFrameOfMocapData* frame) {
    ProtocolVersion version;
    version.major = m_VersionMajorMirror.load(std::memory_order_acquire);
    version.minor = m_VersionMinorMirror.load(std::memory_order_acquire);
    if (frame == &m_StreamFrame) {
        return kinlume::UnpackFrameOfData(payload, payloadBytes, frame, version, m_StreamFrameCapacity);
    }
    if (frame == &m_PolledFrame) {
        return kinlume::UnpackFrameOfData(payload, payloadBytes, frame, version, m_PolledFrameCapacity);
    }
    return kinlume::UnpackFrameOfData(payload, payloadBytes, frame, version);
}

sDataDescriptions* ClientCore::UnpackModelDefinitions(const unsigned char* payload, int payloadBytes) {
    ProtocolVersion version;
    version.major = m_VersionMajorMirror.load(std::memory_order_acquire);
    version.minor = m_VersionMinorMirror.load(std::memory_order_acquire);
    return kinlume::UnpackModelDefinitions(payload, payloadBytes, version);
}

sServerDescription ClientCore::DescriptionSnapshot() {
    std::lock_guard<std::mutex> lock(m_DescriptionMutex);
    return m_ServerDescription;
}

sockaddr_in ClientCore::ServerCommandAddrSnapshot() {
    std::lock_guard<std::mutex> lock(m_DescriptionMutex);
    return m_ServerCommandAddr;
}

SocketHandle ClientCore::DataSocketSnapshot() {
    std::lock_guard<std::mutex> lock(m_DataSocketMutex);
    return m_DataSocket;
}

uint32_t ClientCore::NextThreadId() {
    static std::atomic<uint32_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace kinlume
