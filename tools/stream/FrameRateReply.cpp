#include "tools/stream/FrameRateReply.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kinlume::stream {

namespace {

std::optional<double> Plausible(double rate) {
    if (!std::isfinite(rate) || rate <= 0 || rate > 1e6) return std::nullopt;
    return rate;
}

}  // namespace

std::optional<double> FrameRateFromReply(const std::vector<uint8_t>& reply) {
    // A text up to its terminating zero, blanks around it allowed.
    std::string text(reply.begin(), std::find(reply.begin(), reply.end(), uint8_t{0}));
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    if (first != std::string::npos) {
        const std::string number = text.substr(first, last + 1 - first);
        char* end = nullptr;
        const double rate = std::strtod(number.c_str(), &end);
        if (end == number.c_str() + number.size()) return Plausible(rate);
    }
    if (reply.size() == 4) {
        float rate = 0;
        std::memcpy(&rate, reply.data(), sizeof rate);  // little-endian, as the protocol's numbers
        return Plausible(rate);
    }
    return std::nullopt;
}

}  // namespace kinlume::stream
