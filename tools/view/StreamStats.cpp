/*
 * Counts received and missed frames and measures the intervals between arrivals. OnFrame feeds the
 * figures; TakeWindow reports them and clears the sum, maximum and count of intervals, while the
 * totals and the ring of recent intervals carry on. Nothing is locked here, so calls must not
 * overlap.
 */
#include "tools/view/StreamStats.h"

#include <algorithm>
#include <cmath>

namespace kinlume::view {

void StreamStats::OnFrame(int32_t frameNumber, Clock::time_point when) {
    // A frame's arrival before the previous one's (a restarted clock) only restarts the intervals.
    const bool ordered = m_Received == 0 || when >= m_LastTime;
    if (m_Received > 0) {
        // A jump forward is missed frames; a jump back is a restarted server, not a loss.
        int64_t step = static_cast<int64_t>(frameNumber) - m_LastFrame;
        // From frame 10 to 13 the step is 3, so 2 are missed; a repeated number adds none. The
        // subtraction is 64-bit because the difference of two int32_t values can overflow.
        if (step > 1) m_Missed += static_cast<uint64_t>(step - 1);
    }
    if (m_Received > 0 && ordered) {
        double interval = std::chrono::duration<double>(when - m_LastTime).count();
        m_IntervalSum += interval;
        m_IntervalMax = std::max(m_IntervalMax, interval);
        ++m_Intervals;
        // Once the ring is full, the newest interval replaces the oldest.
        m_Recent[m_RecentNext] = static_cast<float>(1000.0 * interval);
        m_RecentNext = (m_RecentNext + 1) % kJitterIntervals;
        m_RecentCount = std::min(m_RecentCount + 1, kJitterIntervals);
    }
    ++m_Received;
    m_LastFrame = frameNumber;
    m_LastTime = when;
}

StreamWindow StreamStats::TakeWindow() {
    StreamWindow w;
    w.receivedTotal = static_cast<double>(m_Received);
    w.missedTotal = static_cast<double>(m_Missed);
    if (m_Intervals > 0) {
        w.meanIntervalMs = static_cast<float>(1000.0 * m_IntervalSum / m_Intervals);
        w.maxIntervalMs = static_cast<float>(1000.0 * m_IntervalMax);
    }
    m_IntervalSum = 0;
    m_IntervalMax = 0;
    m_Intervals = 0;
    if (m_RecentCount > 0) {
        const auto sorted = m_Sorted.begin();
        const auto end = sorted + static_cast<std::ptrdiff_t>(m_RecentCount);
        // Works on a copy, since nth_element reorders its range and the ring must stay in order of
        // arrival.
        std::copy_n(m_Recent.begin(), m_RecentCount, sorted);
        std::nth_element(sorted, sorted + static_cast<std::ptrdiff_t>(m_RecentCount / 2), end);
        const float median = sorted[static_cast<std::ptrdiff_t>(m_RecentCount / 2)];
        // The copy now holds distances from the median, which the percentile is taken from.
        for (auto i = sorted; i != end; ++i) *i = std::abs(*i - median);
        // The 99th percentile, nearest rank.
        const size_t rank = (99 * m_RecentCount + 99) / 100 - 1;
        // Ten intervals give (990 + 99) / 100 - 1 = 9, the largest; one gives 0.
        std::nth_element(sorted, sorted + static_cast<std::ptrdiff_t>(rank), end);
        w.medianIntervalMs = median;
        w.jitterMs = sorted[static_cast<std::ptrdiff_t>(rank)];
    }
    return w;
}

}  // namespace kinlume::view
