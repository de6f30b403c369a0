// The platform's socket headers and handle type, for the library's internal
// sources only (never included by a public header). Everything else about
// the platform difference lives in net/Platform.h and its two implementations.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// windows.h names SendMessage (a member of the client) for SendMessageA.
#undef SendMessage
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>  // gethostname
#endif

namespace kinlume {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = INVALID_SOCKET;
using PollEntry = WSAPOLLFD;
inline int PollSockets(PollEntry* entries, size_t count, int timeoutMs) {
    return WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
}
#else
using SocketHandle = int;
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;
using PollEntry = pollfd;
inline int PollSockets(PollEntry* entries, size_t count, int timeoutMs) {
    return poll(entries, static_cast<nfds_t>(count), timeoutMs);
}
#endif

}  // namespace kinlume
