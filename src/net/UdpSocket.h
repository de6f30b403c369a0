// Opening a bound IPv4 UDP socket: the one place that creates, configures
// and binds one, for the library's sockets as for the tools' and the tests'.
#pragma once

#include <cstdint>

#include "net/Platform.h"

namespace kinlume {

struct UdpSocketOptions {
    int protocol = 0;           // 0 or IPPROTO_UDP
    bool reuseAddress = false;  // SO_REUSEADDR before binding
    int receiveBuffer = 0;      // SO_RCVBUF to ask for; 0 keeps the system's
    int sendBuffer = 0;         // SO_SNDBUF to ask for; 0 keeps the system's
};

// An IPv4 address and port (host order) as a socket address.
sockaddr_in MakeSocketAddress(uint32_t address, uint16_t port);

// Creates a UDP socket that child processes do not inherit, applies the
// options and binds it to address:port (port 0 lets the system choose). The
// buffer sizes are wishes: a size that cannot be set does not fail the
// opening. Returns the socket, or INVALID_SOCKET_HANDLE with the last socket
// error telling what failed (the socket is closed again).
SocketHandle OpenUdpSocket(uint32_t address, uint16_t port, const UdpSocketOptions& options);

// The local port a socket is bound to (host order), 0 when it cannot be read.
uint16_t BoundPort(SocketHandle socket);

}  // namespace kinlume
