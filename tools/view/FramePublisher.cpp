/*
 * Runs for every received frame, but does the costly work only for some: the structure check at
 * fixed intervals and the encoding when the hub has a request. The statistics object belongs to
 * the listener thread, and other threads read copies of its totals from atomics. Frames and model
 * definitions are each reduced to a sum of hashed keys, so comparing two scenes means comparing
 * two numbers.
 */
#include "tools/view/FramePublisher.h"

#include <algorithm>
#include <memory>
#include <string>

#include "tools/view/FrameMessage.h"

namespace kinlume::view {

namespace {

// At 240 frames per second this makes 15 comparisons a second.
constexpr uint64_t kStructureEvery = 16;

// The SplitMix64 step, which spreads nearby IDs over 64 bits. Without it, bodies 1 and 4 would
// give the same sum as bodies 2 and 3.
uint64_t Mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

uint64_t BodyKey(int32_t id) { return Mix(static_cast<uint32_t>(id)); }
uint64_t SkeletonKey(int32_t id, size_t segments) {
    // Bit 40 keeps skeletons apart from bodies, whose input stays below 2^32. The ID fills bits 8
    // to 39 and the segment count the low eight; the cast through uint32_t stops a negative ID
    // from spreading into the higher bits.
    return Mix((uint64_t{1} << 40) ^ (static_cast<uint64_t>(static_cast<uint32_t>(id)) << 8) ^ (segments & 0xff));
}

// Which rigid bodies and skeletons there are, independent of their order.
uint64_t Structure(const KinlumeML::FrameOfMocapData& f) {
    uint64_t sum = 0;
    int bodies = std::clamp(f.nRigidBodies, 0, static_cast<int>(f.RigidBodies.size()));
    for (int i = 0; i < bodies; ++i) sum += BodyKey(f.RigidBodies[i].ID);
    int skeletons = std::clamp(f.nSkeletons, 0, static_cast<int>(f.Skeletons.size()));
    for (int i = 0; i < skeletons; ++i)
        sum += SkeletonKey(f.Skeletons[i].ID, static_cast<size_t>(std::max(f.Skeletons[i].nRigidBodies, 0)));
    return sum;
}

// Must use the same keys as the frame version above. Models of other kinds add nothing to the sum.
uint64_t Structure(const nlohmann::json& models) {
    uint64_t sum = 0;
    for (const auto& m : models) {
        const std::string kind = m.value("kind", "");
        if (kind == "rigidbody") sum += BodyKey(m.value("id", 0));
        if (kind == "skeleton") sum += SkeletonKey(m.value("id", 0), m["segments"].size());
    }
    return sum;
}

}  // namespace

void FramePublisher::OnFrame(const KinlumeML::FrameOfMocapData& f) {
    const auto now = Clock::now();
    m_Stats.OnFrame(f.iFrame, now);
    m_Received.store(m_Stats.Received(), std::memory_order_relaxed);
    m_Missed.store(m_Stats.Missed(), std::memory_order_relaxed);
    m_LastFrameNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_Start).count() + 1,
                        std::memory_order_relaxed);
    // The structure is compared now and then: a changed scene is noticed within a moment at any rate.
    if (++m_Frames % kStructureEvery == 0 && Structure(f) != m_ModelStructure.load(std::memory_order_relaxed))
        m_StructureChanged.store(true);
    // Returning before the sequence number advances keeps the numbering free of gaps: if frames 1
    // and 5 are requested, their messages are numbered 1 and 2.
    if (!m_Hub.TakeFrameRequest()) return;
    FrameMeta meta;
    meta.sequence = ++m_Sequence;
    meta.receiveTime = std::chrono::duration<double>(now - m_Start).count();
    meta.window = m_Stats.TakeWindow();
    auto message = std::make_shared<std::string>();
    EncodeFrame(f, meta, *message);
    m_Hub.PublishFrame(std::move(message));
}

std::optional<FramePublisher::Clock::time_point> FramePublisher::LastFrameTime() const {
    int64_t last = m_LastFrameNs.load(std::memory_order_relaxed);
    if (last == 0) return std::nullopt;
    return m_Start + std::chrono::nanoseconds(last - 1);
}

void FramePublisher::SetModels(const nlohmann::json& models) {
    // Stored before the flag is cleared; in the reverse order, a frame checked in between could
    // still be compared with the old models and set the flag again.
    m_ModelStructure.store(Structure(models));
    m_StructureChanged.store(false);
}

}  // namespace kinlume::view
