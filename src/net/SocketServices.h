// Socket services: local addresses, address conversion, the three kinds of
// UDP socket the client uses, and socket error reporting. IPv4 only.
// Addresses are 32-bit values in network byte order; ports are host order.
#pragma once

#include <cstdint>

#include "net/Platform.h"

namespace kinlume {

// Receive and send buffer size asked for on the client's sockets.
inline constexpr int SOCKET_BUFFER_SIZE = 1048576;
// The receive buffer that a socket frames arrive on is raised to, once the
// size above has been asked for and judged, where the system allows it: at a
// studio frame's size, 1 MiB holds a few dozen frames, a millisecond of
// stream at the highest rates, which a busy machine's scheduler can exceed.
inline constexpr int STREAM_RECEIVE_BUFFER_SIZE = 4 * 1048576;

// The process-wide flag: set once GetLocalAddresses has started the socket
// library (net/Platform.h), never cleared.
bool SocketLibraryStarted();

// Fills at most maxCount addresses of the local host; returns the number
// written, or -1 when the local host cannot be looked up.
int GetLocalAddresses(uint32_t* addresses, int maxCount);

// Converts a dotted quad or a host name into an IPv4 address. An absent or
// empty text gives 255.255.255.255. Returns 0, or -1 (address unchanged).
int ResolveAddress(const char* text, uint32_t& address);

SocketHandle OpenBroadcastCommandSocket(uint32_t localAddress, uint16_t localPort);
SocketHandle OpenUnicastCommandSocket(uint32_t localAddress, uint16_t localPort);
SocketHandle OpenMulticastDataSocket(uint32_t localAddress, uint16_t port, uint32_t multicastGroup);

// A read-back SO_RCVBUF value is judged by the size it grants
// (GrantedFromReadBack: Linux reports twice the size, counting its own
// bookkeeping). True when the granted size differs from requested.
bool ReceiveBufferShortfall(int requested, int readBack);
// The receive buffer size granted to a socket (from its read-back value),
// or SOCKET_BUFFER_SIZE when it cannot be read.
int GrantedReceiveBufferSize(SocketHandle socket);
// Raises the socket's receive buffer towards STREAM_RECEIVE_BUFFER_SIZE as far
// as the system allows (Linux's rmem_max; no privilege is used); never lowers it,
// and logs nothing: on a system that allows no more, it stays as it was.
void RaiseReceiveBuffer(SocketHandle socket);

// Logs "Socket error %d: %s" at level 3 for the calling thread's last socket
// error (LastSocketError) and returns the code; the error is left as it was.
int ReportSocketError();
// Copies the symbolic name of a standard socket error code (or "Unknown error").
void SocketErrorName(int code, char* text);

}  // namespace kinlume
