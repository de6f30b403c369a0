// Conversion of an address text (dotted quad or host name) into an IPv4 address.
#include <cerrno>
#include <cstring>

#include "net/LogChannel.h"
#include "net/SocketServices.h"

namespace kinlume {
namespace {

// Port of the socket address handed to the confirming lookup; only the
// address matters, the service is asked for in numeric form.
constexpr uint16_t CONFIRM_PORT = 27015;

void LogLookupFailure(int code) {
    LogFormat(1, "[HELPER] GetHostByAddr failed. Error #: %ld\n", static_cast<long>(code));
}

// A name lookup that does not demand a name: it fails only when the name
// service itself fails. A name server that cannot be reached or does not
// answer in time (EAI_AGAIN) leaves the address without a name, which is
// fine: tracking networks often have no name server at all, and a numeric
// address needs none.
bool ConfirmAddress(uint32_t address) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(CONFIRM_PORT);
    socketAddress.sin_addr.s_addr = address;
    char host[256];
    char service[256];
    SetLastSocketError(0);
    int result = getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, host,
                             sizeof host, service, sizeof service, NI_NUMERICSERV);
    if (result != 0 && result != EAI_AGAIN) {
        LogLookupFailure(LastSocketError());
        return false;
    }
    return true;
}

bool LookUpHostName(const char* name, uint32_t& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    SetLastSocketError(0);
    int result = getaddrinfo(name, nullptr, &hints, &list);
    const int lookupError = LastSocketError();
    bool found = false;
    if (result == 0) {
        for (const addrinfo* entry = list; entry != nullptr && !found; entry = entry->ai_next) {
            if (entry->ai_family != AF_INET || entry->ai_addr == nullptr ||
                entry->ai_addrlen < static_cast<socklen_t>(sizeof(sockaddr_in)))
                continue;
            address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
            found = true;
        }
        freeaddrinfo(list);
    }
    if (!found) LogLookupFailure(lookupError);
    return found;
}

}  // namespace

int ResolveAddress(const char* text, uint32_t& address) {
    if (text == nullptr || text[0] == '\0') {
        address = INADDR_BROADCAST;
        return 0;
    }

    in_addr converted{};
    if (inet_pton(AF_INET, text, &converted) == 1) {
        if (!ConfirmAddress(converted.s_addr)) return -1;
        address = converted.s_addr;
        return 0;
    }

    uint32_t named = 0;
    if (!LookUpHostName(text, named)) return -1;
    address = named;
    return 0;
}

}  // namespace kinlume
