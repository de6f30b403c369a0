#include "core/ServerState.h"

#include <cstring>

namespace kinlume {

ServerState::ServerState() {
    MutexLock lock(m_Mutex);
    std::memset(&m_Description, 0, sizeof m_Description);
    std::memset(&m_CommandAddress, 0, sizeof m_CommandAddress);
    std::memset(&m_PingAddress, 0, sizeof m_PingAddress);
}

void ServerState::Reset(uint32_t serverAddress, const sockaddr_in& commandAddress) {
    MutexLock lock(m_Mutex);
    std::memset(&m_Description, 0, sizeof m_Description);
    std::memcpy(m_Description.HostComputerAddress, &serverAddress, 4);
    m_CommandAddress = commandAddress;
    m_PingAddress = commandAddress;
    m_HostAddress.store(serverAddress, std::memory_order_release);
    m_Present.store(false, std::memory_order_release);
    m_Version.store(0, std::memory_order_release);
    m_VersionKnown.store(false, std::memory_order_release);
    m_CommandPort.store(commandAddress.sin_port, std::memory_order_release);
    m_Generation.fetch_add(1, std::memory_order_acq_rel);
}

bool ServerState::AdoptPingReply(const sockaddr_in& from, const sSenderInfo& info) {
    MutexLock lock(m_Mutex);
    uint32_t known;
    std::memcpy(&known, m_Description.HostComputerAddress, 4);
    if (known != 0 && known != from.sin_addr.s_addr) return false;

    std::memset(&m_CommandAddress, 0, sizeof m_CommandAddress);
    m_CommandAddress.sin_family = AF_INET;
    m_CommandAddress.sin_port = from.sin_port;
    m_CommandAddress.sin_addr = from.sin_addr;
    std::memset(m_Description.HostApp, 0, sizeof m_Description.HostApp);
    std::memcpy(m_Description.HostApp, info.SenderName, strnlen(info.SenderName, MAX_NAMELENGTH - 1));
    std::memcpy(m_Description.HostAppVersion, info.AppVersion, 4);
    std::memcpy(m_Description.KinlumeVersion, info.ProtocolVersion, 4);
    std::memcpy(m_Description.HostComputerAddress, &from.sin_addr.s_addr, 4);

    m_CommandPort.store(from.sin_port, std::memory_order_release);
    m_Version.store(static_cast<uint16_t>(info.ProtocolVersion[0] << 8 | info.ProtocolVersion[1]),
                    std::memory_order_release);
    m_VersionKnown.store(true, std::memory_order_release);
    m_HostAddress.store(from.sin_addr.s_addr, std::memory_order_release);
    return true;
}

bool ServerState::MarkPresent(sServerDescription& announced) {
    MutexLock lock(m_Mutex);
    if (m_Description.HostPresent != 0) return false;
    m_Description.HostPresent = 1;
    m_Present.store(true, std::memory_order_release);
    announced = m_Description;
    return true;
}

void ServerState::SetHostName(uint64_t generation, const char* name) {
    MutexLock lock(m_Mutex);
    if (generation != m_Generation.load(std::memory_order_acquire)) return;
    std::memset(m_Description.HostComputerName, 0, MAX_NAMELENGTH);
    std::memcpy(m_Description.HostComputerName, name, strnlen(name, MAX_NAMELENGTH - 1));
}

sServerDescription ServerState::Description() const {
    MutexLock lock(m_Mutex);
    return m_Description;
}

sockaddr_in ServerState::CommandAddress() const {
    MutexLock lock(m_Mutex);
    return m_CommandAddress;
}

sockaddr_in ServerState::PingAddress() const {
    MutexLock lock(m_Mutex);
    return m_PingAddress;
}

ProtocolVersion ServerState::Version() const {
    const uint16_t packed = m_Version.load(std::memory_order_acquire);
    ProtocolVersion version;
    version.major = static_cast<uint8_t>(packed >> 8);
    version.minor = static_cast<uint8_t>(packed & 0xFF);
    return version;
}

}  // namespace kinlume
