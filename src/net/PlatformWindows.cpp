// The socket services' operating-system side on Windows (Winsock 2.2).
#include "net/Platform.h"

// After winsock2.h (net/Platform.h), which they need.
#include <iphlpapi.h>
#include <mstcpip.h>

#include <cstdio>
#include <memory>

// In the Windows SDK's mstcpip.h, not in MinGW-w64's.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace kinlume {

int StartSocketLibrary() {
    WSADATA data;
    // WSAStartup returns its error rather than setting WSAGetLastError.
    return WSAStartup(MAKEWORD(2, 2), &data);
}

void ReleaseSocketLibrary() { WSACleanup(); }

// Winsock's error codes are the standard codes themselves.
int LastSocketError() { return WSAGetLastError(); }
void SetLastSocketError(int code) { WSASetLastError(code); }

const char* LastSocketErrorText() {
    thread_local char text[256];
    const int code = WSAGetLastError();
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    if (length == 0) {
        std::snprintf(text, sizeof text, "socket error %d", code);
        return text;
    }
    // The system's text ends in a line break.
    DWORD end = length;
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == '.')) --end;
    text[end] = '\0';
    return text;
}

SocketHandle CreateUdpSocket(int protocol) {
    // Not inherited by child processes (what SOCK_CLOEXEC does elsewhere).
    // Overlapped as socket() makes them: SO_RCVTIMEO works only on such a
    // socket (Microsoft's documentation of the option).
    const SOCKET sock =
        WSASocketW(AF_INET, SOCK_DGRAM, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (sock == INVALID_SOCKET) return INVALID_SOCKET_HANDLE;
    // Windows turns the ICMP port-unreachable that a datagram drew into a
    // WSAECONNRESET failing the socket's next recvfrom; on an unconnected
    // UDP socket that only means an earlier send found no one (a ping to a
    // server not started yet), as it does elsewhere, so it is turned off.
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(sock, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    return sock;
}

int CloseSocketHandle(SocketHandle socket) { return closesocket(socket) == 0 ? 0 : -1; }

bool WakeReceivers(SocketHandle socket, bool& closed) {
    // Winsock documents that closesocket cancels the blocking calls pending
    // on the socket in every thread of the process; shutdown does not end a
    // recvfrom blocked on a UDP socket. The handle is closed here and only
    // here: a second close, after the system may have given the same value
    // to another socket, would close that one.
    closed = true;
    return closesocket(socket) == 0;
}

bool SetSocketOption(SocketHandle socket, int level, int option, const void* value, int size) {
    return setsockopt(socket, level, option, static_cast<const char*>(value), size) == 0;
}

bool SetIntOption(SocketHandle socket, int level, int option, int value) {
    return SetSocketOption(socket, level, option, &value, sizeof value);
}

int GetIntOption(SocketHandle socket, int level, int option) {
    int value = 0;
    int length = sizeof value;
    if (getsockopt(socket, level, option, reinterpret_cast<char*>(&value), &length) != 0 || length != sizeof value)
        return -1;
    return value;
}

bool SetReceiveTimeout(SocketHandle socket, int milliseconds) {
    const DWORD timeout = static_cast<DWORD>(milliseconds);
    return SetSocketOption(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

long SendTo(SocketHandle socket, const void* data, size_t size, const sockaddr_in& to) {
    return sendto(socket, static_cast<const char*>(data), static_cast<int>(size), 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

long ReceiveFrom(SocketHandle socket, void* buffer, size_t size, sockaddr_in& from, bool* truncated) {
    int fromSize = sizeof from;
    const int length =
        recvfrom(socket, static_cast<char*>(buffer), static_cast<int>(size), 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    // A datagram longer than the buffer has filled it, as elsewhere; the
    // rest is gone either way.
    const bool cut = length < 0 && WSAGetLastError() == WSAEMSGSIZE;
    if (truncated != nullptr) *truncated = cut;
    if (cut) return static_cast<long>(size);
    return length;
}

// Windows reports the size it granted.
int GrantedFromReadBack(int readBack) { return readBack; }

// No system-wide ceiling to read: a request is granted as asked.
int ReceiveBufferLimit() { return -1; }

std::vector<uint32_t> AddressesOfUpInterfaces() {
    std::vector<uint32_t> found;
    ULONG size = 16 * 1024;
    std::unique_ptr<unsigned char[]> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer = std::make_unique<unsigned char[]>(size);
        result = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                      nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
    }
    if (result != NO_ERROR) return found;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter != nullptr;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        for (const IP_ADAPTER_UNICAST_ADDRESS* entry = adapter->FirstUnicastAddress; entry != nullptr;
             entry = entry->Next) {
            const sockaddr* address = entry->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET) continue;
            const uint32_t value = reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
            bool known = false;
            for (uint32_t seen : found) known = known || seen == value;
            if (!known) found.push_back(value);
        }
    }
    return found;
}

}  // namespace kinlume
