#include "tools/stream/TypeProbe.h"

#include <kinlume/KinlumeTypes.h>
#include <kinlume/KinlumeVersion.h>

#include <vector>

#include "net/UdpSocket.h"
#include "protocol/PacketHeader.h"
#include "tools/wire/PacketEncoder.h"

namespace kinlume::stream {

TypeProbe::TypeProbe() : m_SocketLibrary(StartSocketLibrary() == 0) {}

TypeProbe::~TypeProbe() {
    Stop();
    if (m_SocketLibrary) ReleaseSocketLibrary();
}

bool TypeProbe::Start(const ProbeConfig& config, std::string& error) {
    m_Config = config;
    auto fail = [&](const std::string& what) {
        error = what + ": " + LastSocketErrorText();
        if (m_CommandSocket != INVALID_SOCKET_HANDLE) CloseSocketHandle(m_CommandSocket);
        if (m_DataSocket != INVALID_SOCKET_HANDLE) CloseSocketHandle(m_DataSocket);
        m_CommandSocket = m_DataSocket = INVALID_SOCKET_HANDLE;
        return false;
    };
    UdpSocketOptions options;
    m_CommandSocket = OpenUdpSocket(config.local, 0, options);
    if (m_CommandSocket == INVALID_SOCKET_HANDLE) return fail("cannot open the probe's socket");
    if (!config.unicast) {
        options.reuseAddress = true;
        m_DataSocket = OpenUdpSocket(htonl(INADDR_ANY), config.dataPort, options);
        if (m_DataSocket == INVALID_SOCKET_HANDLE) return fail("cannot bind the probe's socket to the data port");
        ip_mreq membership{};
        membership.imr_multiaddr.s_addr = config.group;
        membership.imr_interface.s_addr = config.local;
        if (!SetSocketOption(m_DataSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership))
            return fail("cannot join the multicast group for the probe");
    }
    m_Stop = false;
    m_Thread = std::thread(&TypeProbe::Run, this);
    if (config.unicast) {
        // A unicast server streams to every client that pinged it.
        sockaddr_in server = MakeSocketAddress(config.server, config.commandPort);
        auto ping = wire::MakePacket(KIN_PING, wire::MakeSenderInfo("kinlume-stream probe", kLibraryVersion, kLibraryVersion));
        SendTo(m_CommandSocket, ping.data(), ping.size(), server);
    }
    return true;
}

void TypeProbe::Stop() {
    bool closed = false;
    if (m_Thread.joinable()) {
        m_Stop = true;
        // On Windows this closes the socket, which the thread no longer
        // touches once it sees the flag.
        WakeReceivers(m_CommandSocket, closed);
        m_Thread.join();
    }
    if (m_CommandSocket != INVALID_SOCKET_HANDLE && !closed) CloseSocketHandle(m_CommandSocket);
    if (m_DataSocket != INVALID_SOCKET_HANDLE) CloseSocketHandle(m_DataSocket);
    m_CommandSocket = m_DataSocket = INVALID_SOCKET_HANDLE;
}

void TypeProbe::Run() {
    std::vector<uint8_t> buffer(65536 + 64);
    while (!m_Stop) {
        const SocketHandle sockets[2] = {m_CommandSocket, m_DataSocket};
        bool ready[2] = {};
        if (WaitReadable(sockets, ready, 2, 100) <= 0) continue;
        for (int i = 0; i < 2 && !m_Stop; ++i) {
            if (!ready[i]) continue;
            sockaddr_in from{};
            const long got = ReceiveFrom(sockets[i], buffer.data(), buffer.size(), from);
            // Only the server's frames count, and for a multicast probe only the group's.
            if (got <= 0 || from.sin_addr.s_addr != m_Config.server) continue;
            if (PacketCommand(buffer.data(), static_cast<size_t>(got)) != KIN_FRAME) continue;
            if (m_Config.unicast || i == 1) m_Frames.fetch_add(1);
        }
    }
}

}  // namespace kinlume::stream
