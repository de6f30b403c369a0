#include "tools/cli/Resolve.h"

#include "net/SocketApi.h"

#include "tools/cli/ArgParse.h"

namespace kinlume::tools {

bool ResolveIPv4(const std::string& name, std::string& dottedQuad, std::string& error) {
    uint32_t address = 0;
    if (ParseIPv4(name, address)) {
        dottedQuad = FormatIPv4(address);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int code = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (code != 0 || found == nullptr) {
        error = "cannot resolve \"" + name + "\": " + (code != 0 ? gai_strerror(code) : "no IPv4 address");
        return false;
    }
    dottedQuad = FormatIPv4(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return true;
}

}  // namespace kinlume::tools
