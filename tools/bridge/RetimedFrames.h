// --retime: frames made from the retimer's poses. The listener thread keeps
// the frames it copied (RecentFrames); a sample is the newest of them at or
// before the sample's time, with the poses of every rigid body and skeleton
// segment at that time in place of the frame's own. Markers, timecode,
// latency and arrival stay that frame's: the retimer interpolates poses only.
#pragma once

#include <kinlume/Retimer.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <span>

#include "tools/formats/FrameSnapshot.h"

namespace kinlume::bridge {

class RecentFrames {
public:
    // As far back as a sample may reach: the retimer keeps as many frames.
    static constexpr size_t KEPT = 64;

    // Listener thread, in the order the frames came. A frame that is not
    // newer than the newest kept (a late datagram) is left out.
    void Keep(tools::SharedFrame frame);
    // The frames kept are gone but this one: the retimer took it for a
    // server's restart, whose frames count from the start again.
    void StartOver(tools::SharedFrame frame);
    // The listener thread's part of --retime for one frame: its copy kept,
    // then the retimer fed by `feed`; when the retimer takes the frame for a
    // restart, only this copy stays.
    template <class Feed>
    void KeepAndFeed(const tools::SharedFrame& copy, const Retimer& retimer, Feed&& feed) {
        // The copy first: a sample that finds the retimer's frame finds its copy too.
        Keep(copy);
        const int32_t restarts = retimer.Clock().restarts;
        feed();
        if (retimer.Clock().restarts != restarts) StartOver(copy);
    }
    // The newest frame kept whose number is at most `frame`; null when none is.
    tools::SharedFrame AtOrBefore(double frame) const;

private:
    mutable std::mutex m_Mutex;
    std::deque<tools::SharedFrame> m_Frames;   // ascending frame numbers
};

// `base` with the poses at `sample`'s time, `poses` as Retimer::PoseAt
// wrote them. A pose that is not tracked at that time has the wire's
// untracked orientation (all zero) and the last tracked position; a body of
// `base` that the retimer does not hold (beyond its bodies) keeps its own
// pose and is marked held.
tools::FrameSnapshot Retimed(const tools::FrameSnapshot& base, std::span<const RetimedPose> poses, const tools::SnapshotSample& sample);

}  // namespace kinlume::bridge
