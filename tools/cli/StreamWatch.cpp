#include "tools/cli/StreamWatch.h"

#include <algorithm>

#include "tools/cli/Supervisor.h"

namespace kinlume::tools {

namespace {

// The structure is compared now and then: a changed scene is noticed within a moment at any rate.
constexpr uint64_t kStructureEvery = 16;

uint64_t Mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

uint64_t BodyKey(int32_t id) { return Mix(static_cast<uint32_t>(id)); }
uint64_t SkeletonKey(int32_t id, int segments) {
    return Mix((uint64_t{1} << 40) ^ (static_cast<uint64_t>(static_cast<uint32_t>(id)) << 8) ^
               (static_cast<uint64_t>(std::max(segments, 0)) & 0xff));
}

// Which rigid bodies and skeletons there are, whatever their order.
uint64_t Structure(const KinlumeML::FrameOfMocapData& f) {
    uint64_t sum = 0;
    const int bodies = std::clamp(f.nRigidBodies, 0, static_cast<int>(f.RigidBodies.size()));
    for (int i = 0; i < bodies; ++i) sum += BodyKey(f.RigidBodies[i].ID);
    const int skeletons = std::clamp(f.nSkeletons, 0, static_cast<int>(f.Skeletons.size()));
    for (int i = 0; i < skeletons; ++i) sum += SkeletonKey(f.Skeletons[i].ID, f.Skeletons[i].nRigidBodies);
    return sum;
}

uint64_t Structure(const KinlumeML::DataDescriptorList& models) {
    uint64_t sum = 0;
    for (const auto& model : models) {
        if (!model) continue;
        if (model->type == KinlumeML::eRigidbodyData) sum += BodyKey(static_cast<const KinlumeML::RigidBody&>(*model).ID);
        if (model->type == KinlumeML::eSkeletonData) {
            const auto& skeleton = static_cast<const KinlumeML::Skeleton&>(*model);
            sum += SkeletonKey(skeleton.ID, std::min(skeleton.nRigidBodies, static_cast<int>(skeleton.RigidBodies.size())));
        }
    }
    return sum;
}

int64_t Ns(StreamWatch::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

void StreamWatch::OnFrame(const KinlumeML::FrameOfMocapData& frame, Clock::time_point now) {
    const uint64_t frames = m_Frames.fetch_add(1, std::memory_order_relaxed) + 1;
    const int64_t previous = m_LastNs.exchange(Ns(now) + 1, std::memory_order_relaxed);
    // A frame after a silence: the supervisor may not have looked in between.
    if (previous != 0 && Ns(now) - (previous - 1) > std::chrono::nanoseconds(kStreamSilence).count())
        m_GapEnded.store(true, std::memory_order_relaxed);
    if (frames % kStructureEvery == 0 && Structure(frame) != m_ModelStructure.load(std::memory_order_relaxed))
        m_StructureChanged.store(true, std::memory_order_relaxed);
}

void StreamWatch::SetModels(const KinlumeML::DataDescriptorList& models) {
    m_ModelStructure.store(Structure(models), std::memory_order_relaxed);
    m_StructureChanged.store(false, std::memory_order_relaxed);
}

StreamWatch::Seen StreamWatch::Take() {
    Seen seen;
    seen.frames = m_Frames.load(std::memory_order_relaxed);
    const int64_t last = m_LastNs.load(std::memory_order_relaxed);
    if (last != 0) seen.last = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(last - 1)));
    seen.gapEnded = m_GapEnded.exchange(false, std::memory_order_relaxed);
    seen.structureChanged = m_StructureChanged.load(std::memory_order_relaxed);
    return seen;
}

}  // namespace kinlume::tools
