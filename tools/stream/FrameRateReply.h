// The server's frame rate from its reply to the request "FrameRate": the
// reply's payload is the server's own matter, and servers answer with the
// number as text ("120", "119.88") or as a 4-byte float.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kinlume::stream {

inline constexpr const char* kFrameRateRequest = "FrameRate";

// The rate in Hz; empty when the reply holds no plausible rate (above 0
// and at most 1,000,000).
std::optional<double> FrameRateFromReply(const std::vector<uint8_t>& reply);

}  // namespace kinlume::stream
