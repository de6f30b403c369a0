// Health figures of the received stream, updated for every frame on the
// listener thread: frames received, frames missed (gaps in the frame
// number), and the interval between frames since the last window was taken.
#pragma once

#include <chrono>
#include <cstdint>

namespace kinlume::view {

struct StreamWindow {
    double receivedTotal = 0;     // frames received since the start
    double missedTotal = 0;       // frames missing from the numbering since the start
    float meanIntervalMs = 0;     // mean interval between frames in the window (0 without two frames)
    float maxIntervalMs = 0;
};

class StreamStats {
public:
    using Clock = std::chrono::steady_clock;

    void OnFrame(int32_t frameNumber, Clock::time_point when);
    // The figures so far; starts a new interval window.
    StreamWindow TakeWindow();
    uint64_t Received() const { return m_Received; }
    uint64_t Missed() const { return m_Missed; }

private:
    uint64_t m_Received = 0;
    uint64_t m_Missed = 0;
    int32_t m_LastFrame = 0;
    Clock::time_point m_LastTime{};
    double m_IntervalSum = 0;     // seconds
    double m_IntervalMax = 0;
    uint32_t m_Intervals = 0;
};

}  // namespace kinlume::view
