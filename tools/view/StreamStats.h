// Health figures of the received stream, updated for every frame on the
// listener thread: frames received, frames missed (gaps in the frame
// number), the interval between frames since the last window was taken, and
// the jitter of the recent intervals. Intervals are measured between the
// frames' arrival times, so the listener's own delays do not enter them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace kinlume::view {

struct StreamWindow {
    double receivedTotal = 0;     // frames received since the start
    double missedTotal = 0;       // frames missing from the numbering since the start
    float meanIntervalMs = 0;     // mean interval between frames in the window (0 without two frames)
    float maxIntervalMs = 0;
    // Over the last kJitterIntervals intervals (0 without two frames):
    float medianIntervalMs = 0;
    float jitterMs = 0;           // p99 of |interval - median interval|
};

class StreamStats {
public:
    using Clock = std::chrono::steady_clock;

    // Intervals the jitter is taken over: a few seconds at the usual rates.
    static constexpr size_t kJitterIntervals = 1024;

    // `arrival`: when the frame's datagram arrived.
    void OnFrame(int32_t frameNumber, Clock::time_point arrival);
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
    // The recent intervals (ms), oldest overwritten first, and room to sort
    // them: fixed, so that a frame allocates nothing.
    std::array<float, kJitterIntervals> m_Recent{};
    std::array<float, kJitterIntervals> m_Sorted{};
    size_t m_RecentCount = 0;
    size_t m_RecentNext = 0;
};

}  // namespace kinlume::view
