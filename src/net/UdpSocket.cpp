#include "net/UdpSocket.h"

namespace kinlume {

sockaddr_in MakeSocketAddress(uint32_t address, uint16_t port) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    socketAddress.sin_addr.s_addr = address;
    return socketAddress;
}

SocketHandle OpenUdpSocket(uint32_t address, uint16_t port, const UdpSocketOptions& options) {
    const SocketHandle sock = CreateUdpSocket(options.protocol);
    if (sock == INVALID_SOCKET_HANDLE) return INVALID_SOCKET_HANDLE;
    auto fail = [sock] {
        const int error = LastSocketError();  // closing may overwrite it
        CloseSocketHandle(sock);
        SetLastSocketError(error);
        return INVALID_SOCKET_HANDLE;
    };
    if (options.reuseAddress && !SetIntOption(sock, SOL_SOCKET, SO_REUSEADDR, 1)) return fail();
    if (options.receiveBuffer > 0) SetIntOption(sock, SOL_SOCKET, SO_RCVBUF, options.receiveBuffer);
    if (options.sendBuffer > 0) SetIntOption(sock, SOL_SOCKET, SO_SNDBUF, options.sendBuffer);
    const sockaddr_in local = MakeSocketAddress(address, port);
    if (bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return fail();
    return sock;
}

uint16_t BoundPort(SocketHandle socket) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

}  // namespace kinlume
