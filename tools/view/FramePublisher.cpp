#include "tools/view/FramePublisher.h"

#include <algorithm>
#include <memory>
#include <string>

#include "tools/formats/FrameAxes.h"
#include "tools/view/FrameMessage.h"

namespace kinlume::view {

void FramePublisher::OnFrame(const KinlumeML::FrameOfMocapData& f) {
    const auto now = Clock::now();
    // The frame's arrival on the same clock (the library's steady-clock
    // time), or this moment when the library knows none.
    const auto arrival =
        f.ArrivalSource != 0 ? Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::nanoseconds(f.ArrivalMonotonicNs)))
                             : now;
    m_Stats.OnFrame(f.iFrame, arrival);
    m_Received.store(m_Stats.Received(), std::memory_order_relaxed);
    m_Missed.store(m_Stats.Missed(), std::memory_order_relaxed);
    if (!m_Hub.TakeFrameRequest()) return;
    FrameMeta meta;
    meta.sequence = ++m_Sequence;
    meta.receiveTime = std::chrono::duration<double>(arrival - m_Start).count();
    meta.window = m_Stats.TakeWindow();
    auto message = std::make_shared<std::string>();
    tools::FrameSnapshot snapshot = tools::TakeSnapshot(f, meta.receiveTime);
    tools::ConvertFrame(snapshot, m_Axes);
    EncodeFrame(snapshot, meta, *message);
    m_Hub.PublishFrame(std::move(message));
}

}  // namespace kinlume::view
