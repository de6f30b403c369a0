// The three kinds of UDP socket the client uses, and the receive buffer checks.
#include "net/SocketServices.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/LogChannel.h"

namespace kinlume {
namespace {

bool SetIntOption(SocketHandle socket, int level, int option, int value) {
    return setsockopt(socket, level, option, &value, sizeof value) == 0;
}

sockaddr_in SocketAddress(uint32_t address, uint16_t port) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    socketAddress.sin_addr.s_addr = address;
    return socketAddress;
}

bool Bind(SocketHandle socket, uint32_t address, uint16_t port) {
    sockaddr_in socketAddress = SocketAddress(address, port);
    return bind(socket, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) == 0;
}

// Reports the failure that just happened, then closes the socket (the report
// comes first: closing may change errno).
SocketHandle FailAndClose(SocketHandle socket) {
    ReportSocketError();
    close(socket);
    return INVALID_SOCKET_HANDLE;
}

// The SO_RCVBUF value as the kernel reports it; a failed read counts as the
// size asked for.
int ReadReceiveBuffer(SocketHandle socket) {
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &value, &length) != 0 || length != sizeof value)
        return -1;
    return value;
}

}  // namespace

bool ReceiveBufferShortfall(int requested, int readBack) { return readBack / 2 != requested; }

int GrantedReceiveBufferSize(SocketHandle socket) {
    int readBack = ReadReceiveBuffer(socket);
    if (readBack < 0) return SOCKET_BUFFER_SIZE;
    return readBack / 2;
}

SocketHandle OpenBroadcastCommandSocket(uint32_t localAddress, uint16_t localPort) {
    SocketHandle sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock == INVALID_SOCKET_HANDLE) {
        ReportSocketError();
        return INVALID_SOCKET_HANDLE;
    }
    if (!SetIntOption(sock, SOL_SOCKET, SO_REUSEADDR, 1)) return FailAndClose(sock);
    if (!Bind(sock, localAddress, localPort)) return FailAndClose(sock);
    // A smaller send buffer still works, so this one is only reported.
    if (!SetIntOption(sock, SOL_SOCKET, SO_SNDBUF, SOCKET_BUFFER_SIZE)) ReportSocketError();
    if (!SetIntOption(sock, SOL_SOCKET, SO_BROADCAST, 1)) return FailAndClose(sock);
    // A unicast stream arrives on this socket: it gets the data socket's
    // buffer where the system grants it, and whatever it grants otherwise.
    SetIntOption(sock, SOL_SOCKET, SO_RCVBUF, SOCKET_BUFFER_SIZE);
    return sock;
}

SocketHandle OpenUnicastCommandSocket(uint32_t localAddress, uint16_t localPort) {
    SocketHandle sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (sock == INVALID_SOCKET_HANDLE) {
        ReportSocketError();
        return INVALID_SOCKET_HANDLE;
    }
    if (!SetIntOption(sock, SOL_SOCKET, SO_REUSEADDR, 1)) return FailAndClose(sock);
    if (!Bind(sock, localAddress, localPort)) return FailAndClose(sock);
    return sock;
}

SocketHandle OpenMulticastDataSocket(uint32_t localAddress, uint16_t port, uint32_t multicastGroup) {
    SocketHandle sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock == INVALID_SOCKET_HANDLE) {
        ReportSocketError();
        return INVALID_SOCKET_HANDLE;
    }
    if (!SetIntOption(sock, SOL_SOCKET, SO_REUSEADDR, 1)) return FailAndClose(sock);
    // Linux hands group traffic only to sockets bound to the wildcard
    // address; the membership below picks the interface.
    if (!Bind(sock, htonl(INADDR_ANY), port)) return FailAndClose(sock);

    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = multicastGroup;
    membership.imr_interface.s_addr = localAddress;
    if (setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
        return FailAndClose(sock);

    // The size asked for is a wish: a smaller buffer is logged, not fatal.
    SetIntOption(sock, SOL_SOCKET, SO_RCVBUF, SOCKET_BUFFER_SIZE);
    int readBack = ReadReceiveBuffer(sock);
    if (readBack >= 0 && ReceiveBufferShortfall(SOCKET_BUFFER_SIZE, readBack))
        LogFormat(2, "[HELPER] ReceiveBuffer size = %d", readBack);
    return sock;
}

}  // namespace kinlume
