#include "net/UdpSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kinlume {

sockaddr_in MakeSocketAddress(uint32_t address, uint16_t port) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    // Stored without conversion, since addresses already come in network byte order; only the port
    // is swapped.
    socketAddress.sin_addr.s_addr = address;
    return socketAddress;
}

int OpenUdpSocket(uint32_t address, uint16_t port, const UdpSocketOptions& options) {
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, options.protocol);
    if (sock < 0) return -1;
    auto fail = [sock] {
        const int error = errno;  // close() may overwrite it
        close(sock);
        errno = error;
        return -1;
    };
    const int one = 1;
    if (options.reuseAddress && setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail();
    if (options.receiveBuffer > 0) {
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
    }
    if (options.sendBuffer > 0) {
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &options.sendBuffer, sizeof options.sendBuffer);
    }
    const sockaddr_in local = MakeSocketAddress(address, port);
    if (bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return fail();
    return sock;
}

uint16_t BoundPort(int socket) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

}  // namespace kinlume
