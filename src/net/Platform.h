// The operating system's side of the socket services: one declaration per
// concern, implemented once for POSIX systems (PlatformPosix.cpp) and once
// for Windows (PlatformWindows.cpp); CMake compiles the one that applies.
// Errors are the standard socket error codes (10004 WSAEINTR ... 10112) on
// every platform: WSAGetLastError on Windows, errno translated elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/SocketApi.h"

namespace kinlume {

// The standard codes that the receive loops tell apart.
inline constexpr int kSocketInterrupted = 10004;  // WSAEINTR
inline constexpr int kSocketWouldBlock = 10035;   // WSAEWOULDBLOCK (also EAGAIN)
inline constexpr int kSocketTimedOut = 10060;     // WSAETIMEDOUT (a receive timeout on Windows)
inline constexpr int kSocketRefused = 10061;      // WSAECONNREFUSED (a port unreachable, reported)

// Starts the socket library (Winsock 2.2; nothing to do on POSIX systems);
// 0 or the error the start returned. Every successful start is matched by a
// release.
int StartSocketLibrary();
void ReleaseSocketLibrary();

// The calling thread's last socket error as a standard code, and setting it
// back (for a report that must leave it as it found it).
int LastSocketError();
void SetLastSocketError(int code);
// The system's description of the last socket error, for a message to a
// person (valid until the thread's next call).
const char* LastSocketErrorText();

#ifndef _WIN32
// POSIX systems: the standard socket error code of an errno value (errno
// itself when it has no counterpart), and back.
int SocketErrorCodeFromErrno(int errnoValue);
int ErrnoFromSocketErrorCode(int code);
#endif

// A UDP socket that child processes do not inherit; on Windows, one whose
// receives are not failed by the port-unreachable notice a send drew.
SocketHandle CreateUdpSocket(int protocol);
int CloseSocketHandle(SocketHandle socket);  // 0 or -1

// Wakes any thread blocked receiving on `socket`. POSIX: shuts it down (the
// descriptor stays valid and is closed later). Windows, where shutting a UDP
// socket down does not end a blocked recvfrom: closes it. `closed` tells
// whether the socket was closed here, so that the caller must not close it
// again. False when that failed (LastSocketError tells why).
bool WakeReceivers(SocketHandle socket, bool& closed);

bool SetSocketOption(SocketHandle socket, int level, int option, const void* value, int size);
bool SetIntOption(SocketHandle socket, int level, int option, int value);
// -1 when the option cannot be read as an int.
int GetIntOption(SocketHandle socket, int level, int option);
// A receive that waits at most `milliseconds` (SO_RCVTIMEO: a timeval on
// POSIX systems, a DWORD of milliseconds on Windows).
bool SetReceiveTimeout(SocketHandle socket, int milliseconds);

// sendto and recvfrom on a buffer of bytes, -1 on failure (LastSocketError
// tells why). A datagram longer than the buffer gives the buffer's length on
// every platform (Windows reports it as an error otherwise), and sets
// `truncated` when given (false for a datagram that fitted).
long SendTo(SocketHandle socket, const void* data, size_t size, const sockaddr_in& to);
long ReceiveFrom(SocketHandle socket, void* buffer, size_t size, sockaddr_in& from, bool* truncated = nullptr);

// Waits at most `timeoutMs` for a datagram on any of `count` sockets
// (entries of INVALID_SOCKET_HANDLE are passed over); ready[i] tells which.
// Returns how many are ready, 0 when the time ran out, -1 on failure.
int WaitReadable(const SocketHandle* sockets, bool* ready, int count, int timeoutMs);

// The size granted to a socket's receive buffer from the SO_RCVBUF read back
// (Linux reports twice the size, counting its own bookkeeping).
int GrantedFromReadBack(int readBack);
// The system's ceiling for a receive buffer that a process may ask for
// without privilege, or -1 when the system has none to read.
int ReceiveBufferLimit();

// The IPv4 addresses of the interfaces that are up, in the system's order.
std::vector<uint32_t> AddressesOfUpInterfaces();

}  // namespace kinlume
