// The three kinds of UDP socket the client uses, and the receive buffer checks.
#include "net/SocketServices.h"

#include "net/LogChannel.h"
#include "net/UdpSocket.h"

namespace kinlume {
namespace {

// Reports the failure that just happened, then closes the socket (the report
// comes first: closing may change errno).
SocketHandle FailAndClose(SocketHandle socket) {
    ReportSocketError();
    CloseSocketHandle(socket);
    return INVALID_SOCKET_HANDLE;
}

SocketHandle OpenReported(uint32_t address, uint16_t port, int protocol) {
    UdpSocketOptions options;
    options.protocol = protocol;
    options.reuseAddress = true;
    const SocketHandle sock = OpenUdpSocket(address, port, options);
    if (sock == INVALID_SOCKET_HANDLE) ReportSocketError();
    return sock;
}

// The SO_RCVBUF value as the system reports it, or -1 when it cannot be read.
int ReadReceiveBuffer(SocketHandle socket) {
    if (socket == INVALID_SOCKET_HANDLE) return -1;
    return GetIntOption(socket, SOL_SOCKET, SO_RCVBUF);
}

}  // namespace

bool ReceiveBufferShortfall(int requested, int readBack) { return GrantedFromReadBack(readBack) != requested; }

int GrantedReceiveBufferSize(SocketHandle socket) {
    const int readBack = ReadReceiveBuffer(socket);
    if (readBack < 0) return SOCKET_BUFFER_SIZE;
    return GrantedFromReadBack(readBack);
}

void RaiseReceiveBuffer(SocketHandle socket) {
    // The system caps a request at its limit, which no smaller request got
    // past either; only a buffer forced beyond that limit could shrink, and
    // that one is left alone.
    const int readBack = ReadReceiveBuffer(socket);
    if (readBack < 0 || GrantedFromReadBack(readBack) >= STREAM_RECEIVE_BUFFER_SIZE) return;
    const int limit = ReceiveBufferLimit();
    if (limit >= 0 && limit <= GrantedFromReadBack(readBack)) return;
    SetIntOption(socket, SOL_SOCKET, SO_RCVBUF, STREAM_RECEIVE_BUFFER_SIZE);
}

SocketHandle OpenBroadcastCommandSocket(uint32_t localAddress, uint16_t localPort) {
    const SocketHandle sock = OpenReported(localAddress, localPort, 0);
    if (sock == INVALID_SOCKET_HANDLE) return sock;
    // A smaller send buffer still works, so this one is only reported.
    if (!SetIntOption(sock, SOL_SOCKET, SO_SNDBUF, SOCKET_BUFFER_SIZE)) ReportSocketError();
    if (!SetIntOption(sock, SOL_SOCKET, SO_BROADCAST, 1)) return FailAndClose(sock);
    // A unicast stream arrives on this socket: it gets the data socket's
    // buffer where the system grants it, and whatever it grants otherwise.
    SetIntOption(sock, SOL_SOCKET, SO_RCVBUF, SOCKET_BUFFER_SIZE);
    return sock;
}

SocketHandle OpenUnicastCommandSocket(uint32_t localAddress, uint16_t localPort) {
    return OpenReported(localAddress, localPort, IPPROTO_UDP);
}

SocketHandle OpenMulticastDataSocket(uint32_t localAddress, uint16_t port, uint32_t multicastGroup) {
    // Linux hands group traffic only to sockets bound to the wildcard
    // address (Windows accepts it there too); the membership below picks
    // the interface.
    const SocketHandle sock = OpenReported(htonl(INADDR_ANY), port, 0);
    if (sock == INVALID_SOCKET_HANDLE) return sock;

    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = multicastGroup;
    membership.imr_interface.s_addr = localAddress;
    if (!SetSocketOption(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership))
        return FailAndClose(sock);

    // A smaller buffer is logged, not fatal; an unreadable size is not logged.
    SetIntOption(sock, SOL_SOCKET, SO_RCVBUF, SOCKET_BUFFER_SIZE);
    const int readBack = ReadReceiveBuffer(sock);
    if (readBack >= 0 && ReceiveBufferShortfall(SOCKET_BUFFER_SIZE, readBack))
        LogFormat(Verbosity_Warning, "[HELPER] ReceiveBuffer size = %d", readBack);
    RaiseReceiveBuffer(sock);
    return sock;
}

}  // namespace kinlume
