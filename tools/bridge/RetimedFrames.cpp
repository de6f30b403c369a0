#include "tools/bridge/RetimedFrames.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace kinlume::bridge {

void RecentFrames::Keep(tools::SharedFrame frame) {
    std::lock_guard lock(m_Mutex);
    if (!m_Frames.empty() && frame->frame <= m_Frames.back()->frame) return;
    m_Frames.push_back(std::move(frame));
    if (m_Frames.size() > KEPT) m_Frames.pop_front();
}

void RecentFrames::StartOver(tools::SharedFrame frame) {
    std::lock_guard lock(m_Mutex);
    m_Frames.clear();
    m_Frames.push_back(std::move(frame));
}

tools::SharedFrame RecentFrames::AtOrBefore(double frame) const {
    std::lock_guard lock(m_Mutex);
    if (m_Frames.empty()) return nullptr;
    auto after = std::upper_bound(m_Frames.begin(), m_Frames.end(), std::floor(frame),
                                  [](double number, const tools::SharedFrame& f) { return number < f->frame; });
    return after == m_Frames.begin() ? nullptr : *std::prev(after);
}

tools::FrameSnapshot Retimed(const tools::FrameSnapshot& base, std::span<const RetimedPose> poses, const tools::SnapshotSample& sample) {
    tools::FrameSnapshot frame = base;
    frame.sample = sample;
    // The retimer's skeleton ID of a rigid body of its own is -1, the frame copy's 0.
    std::map<std::pair<int32_t, int32_t>, const RetimedPose*> byKey;
    for (const RetimedPose& pose : poses) byKey.emplace(std::pair{pose.skeletonId < 0 ? 0 : pose.skeletonId, pose.id}, &pose);
    for (tools::SnapshotBody& body : frame.bodies) {
        auto found = byKey.find({body.skeleton, body.id});
        if (found == byKey.end()) {
            body.poseState = PoseState_Held;
            continue;
        }
        const RetimedPose& pose = *found->second;
        body.x = pose.x;
        body.y = pose.y;
        body.z = pose.z;
        const bool tracked = pose.state != PoseState_Untracked;
        body.qx = tracked ? pose.qx : 0;
        body.qy = tracked ? pose.qy : 0;
        body.qz = tracked ? pose.qz : 0;
        body.qw = tracked ? pose.qw : 0;
        body.poseState = pose.state;
    }
    return frame;
}

}  // namespace kinlume::bridge
