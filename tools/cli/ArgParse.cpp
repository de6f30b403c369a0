#include "tools/cli/ArgParse.h"

#include "net/SocketApi.h"

namespace kinlume::tools {

bool ParseIPv4(const std::string& text, uint32_t& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    address = parsed.s_addr;
    return true;
}

std::string FormatIPv4(uint32_t address) {
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

bool IsMulticast(uint32_t address) { return (ntohl(address) >> 28) == 0xE; }

}  // namespace kinlume::tools
