// Stream frames that fail to decode, reported at most once a second.
//
// A server whose protocol version does not match what it sends makes every
// frame fail; one line per frame would bury everything else. The first
// failure is reported at once, later ones are counted and reported with the
// count and the last decoder message once a second has passed since the
// previous report.
#pragma once

#include <chrono>
#include <cstdint>

#include "protocol/FrameDecoder.h"

namespace kinlume {

class DecodeFailureReport {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kInterval = std::chrono::seconds(1);

    // One more failure, with the decoder's last message (may be empty).
    // Logs at level 3 when the interval has passed; returns whether it did.
    bool Failed(const char* decoderMessage, ProtocolVersion version, Clock::time_point now = Clock::now());

private:
    int64_t m_Unreported = 0;
    bool m_Reported = false;
    Clock::time_point m_LastReport{};
};

}  // namespace kinlume
