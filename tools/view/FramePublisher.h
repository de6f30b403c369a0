// The viewer's part of the frame handler, on the listener thread: counts
// the stream's health for every frame and, when the pages want a frame,
// encodes this one, in the page's axes, and hands it to the hub.
#pragma once

#include <kinlume/Axes.h>
#include <kinlume/KinlumeObjects.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "tools/view/FrameHub.h"
#include "tools/view/StreamStats.h"

namespace kinlume::view {

class FramePublisher {
public:
    using Clock = std::chrono::steady_clock;

    explicit FramePublisher(FrameHub& hub, Clock::time_point start = Clock::now(), const AxisConversion& axes = {})
        : m_Hub(hub), m_Start(start), m_Axes(axes) {}

    // Listener thread.
    void OnFrame(const KinlumeML::FrameOfMocapData& frame);

    // Any thread: frames received since the start, and frames missing from their numbering.
    uint64_t FramesReceived() const { return m_Received.load(std::memory_order_relaxed); }
    uint64_t FramesMissed() const { return m_Missed.load(std::memory_order_relaxed); }

private:
    FrameHub& m_Hub;
    const Clock::time_point m_Start;
    const AxisConversion m_Axes;
    StreamStats m_Stats;        // listener thread only
    uint32_t m_Sequence = 0;    // listener thread only
    std::atomic<uint64_t> m_Received{0};
    std::atomic<uint64_t> m_Missed{0};
};

}  // namespace kinlume::view
