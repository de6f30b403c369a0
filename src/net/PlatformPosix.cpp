// The socket services' operating-system side on POSIX systems (Linux).
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "net/Platform.h"

namespace kinlume {
namespace {

struct ErrnoCode {
    int errnoValue;
    int code;
};

// Every errno with a counterpart among the standard codes. EAGAIN and
// EWOULDBLOCK, and EOPNOTSUPP and ENOTSUP, are the same value on Linux.
constexpr ErrnoCode kErrnoCodes[] = {
    {EINTR, 10004},           {EBADF, 10009},           {EACCES, 10013},          {EFAULT, 10014},
    {EINVAL, 10022},          {EMFILE, 10024},          {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},
    {EALREADY, 10037},        {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},      {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},        {ENETUNREACH, 10051},     {ENETRESET, 10052},
    {ECONNABORTED, 10053},    {ECONNRESET, 10054},      {ENOBUFS, 10055},         {EISCONN, 10056},
    {ENOTCONN, 10057},        {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},    {ELOOP, 10062},           {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},       {EUSERS, 10068},          {EDQUOT, 10069},
    {ESTALE, 10070},          {EREMOTE, 10071},         {ECANCELED, 10103},
};

}  // namespace

int SocketErrorCodeFromErrno(int errnoValue) {
    for (const ErrnoCode& entry : kErrnoCodes)
        if (entry.errnoValue == errnoValue) return entry.code;
    return errnoValue;
}

int ErrnoFromSocketErrorCode(int code) {
    for (const ErrnoCode& entry : kErrnoCodes)
        if (entry.code == code) return entry.errnoValue;
    return code;
}


// POSIX sockets need no library start-up; both steps succeed and do nothing.
int StartSocketLibrary() { return 0; }
void ReleaseSocketLibrary() {}

int LastSocketError() { return SocketErrorCodeFromErrno(errno); }
void SetLastSocketError(int code) { errno = ErrnoFromSocketErrorCode(code); }
const char* LastSocketErrorText() { return std::strerror(errno); }

SocketHandle CreateUdpSocket(int protocol) {
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    return sock < 0 ? INVALID_SOCKET_HANDLE : sock;
}

int CloseSocketHandle(SocketHandle socket) { return close(socket) == 0 ? 0 : -1; }

bool WakeReceivers(SocketHandle socket, bool& closed) {
    closed = false;
    // An unconnected UDP socket answers ENOTCONN, yet a blocked receive on
    // it still returns: that is the purpose here, so it is not an error.
    return shutdown(socket, SHUT_RDWR) == 0 || errno == ENOTCONN;
}

bool SetSocketOption(SocketHandle socket, int level, int option, const void* value, int size) {
    return setsockopt(socket, level, option, value, static_cast<socklen_t>(size)) == 0;
}

bool SetIntOption(SocketHandle socket, int level, int option, int value) {
    return SetSocketOption(socket, level, option, &value, sizeof value);
}

int GetIntOption(SocketHandle socket, int level, int option) {
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(socket, level, option, &value, &length) != 0 || length != sizeof value) return -1;
    return value;
}

bool SetReceiveTimeout(SocketHandle socket, int milliseconds) {
    timeval tick{};
    tick.tv_sec = milliseconds / 1000;
    tick.tv_usec = (milliseconds % 1000) * 1000;
    return SetSocketOption(socket, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
}

long SendTo(SocketHandle socket, const void* data, size_t size, const sockaddr_in& to) {
    return sendto(socket, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

long ReceiveFrom(SocketHandle socket, void* buffer, size_t size, sockaddr_in& from, bool* truncated) {
    iovec part{buffer, size};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t length = recvmsg(socket, &message, 0);
    if (length >= 0 && truncated != nullptr) *truncated = (message.msg_flags & MSG_TRUNC) != 0;
    return length;
}

int GrantedFromReadBack(int readBack) { return readBack / 2; }

int ReceiveBufferLimit() {
    std::ifstream limitFile("/proc/sys/net/core/rmem_max");
    int limit = 0;
    if (limitFile >> limit) return limit;
    return -1;
}

std::vector<uint32_t> AddressesOfUpInterfaces() {
    std::vector<uint32_t> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        const uint32_t address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        bool known = false;
        for (uint32_t seen : found) known = known || seen == address;
        if (!known) found.push_back(address);
    }
    freeifaddrs(list);
    return found;
}

}  // namespace kinlume
