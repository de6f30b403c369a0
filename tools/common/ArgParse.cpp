#include "common/ArgParse.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kinlume::tools {

bool ParseInt(const std::string& text, long minValue, long maxValue, long& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < minValue || parsed > maxValue) return false;
    value = parsed;
    return true;
}

bool ParseDouble(const std::string& text, double minValue, double maxValue, double& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double parsed = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed < minValue || parsed > maxValue)
        return false;
    value = parsed;
    return true;
}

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
