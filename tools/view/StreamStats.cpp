#include "tools/view/StreamStats.h"

#include <algorithm>

namespace kinlume::view {

void StreamStats::OnFrame(int32_t frameNumber, Clock::time_point when) {
    if (m_Received > 0) {
        // A jump forward is missed frames; a jump back is a restarted server, not a loss.
        int64_t step = static_cast<int64_t>(frameNumber) - m_LastFrame;
        if (step > 1) m_Missed += static_cast<uint64_t>(step - 1);
        double interval = std::chrono::duration<double>(when - m_LastTime).count();
        m_IntervalSum += interval;
        m_IntervalMax = std::max(m_IntervalMax, interval);
        ++m_Intervals;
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
    return w;
}

}  // namespace kinlume::view
