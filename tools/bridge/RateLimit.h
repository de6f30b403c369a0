// --mqtt-rate and --osc-rate without a retimer: which frames go out, judged
// on each frame's arrival time. Frames pass on a grid of one period, so a
// stream that is faster than the rate gives the rate on average (100 Hz out
// of 240 Hz: gaps of 3 and 2 frames); two frames never pass closer than half
// a period, so that frames that arrive in a burst (after a pause of the
// network or the host) do not all pass.
#pragma once

#include <cstdint>

namespace kinlume::bridge {

class RateLimit {
public:
    // `hz` 0: every frame passes.
    explicit RateLimit(double hz = 0);

    // Whether the frame that arrived at `arrivalNs` (monotonic) goes out.
    bool Admit(int64_t arrivalNs);

private:
    int64_t m_PeriodNs = 0;
    int64_t m_NextNs = 0;
    bool m_Started = false;
};

}  // namespace kinlume::bridge
