// The hand-off between the library's listener thread and read() of the MATLAB
// and Octave package: a ring of fixed-size slots, all allocated when the ring
// is made, into which the listener copies each frame's header, rigid bodies,
// skeleton segments and labeled markers. The listener never allocates and
// never waits beyond the copy under the lock; the interpreter's thread turns
// the slots into arrays (the MEX API is not thread-safe, so only that thread
// may call it).
//
// A full ring drops its oldest frame to make room and counts it. While read()
// converts the frames it has claimed, those slots are not overwritten: a ring
// that fills meanwhile drops the arriving frame instead, counted the same way.
//
// Only the C interface and the standard library: this header is compiled by
// Octave's mkoctfile and MATLAB's mex as well as by the library's build.
#ifndef KINLUME_BINDINGS_MATLAB_FRAMERING_H
#define KINLUME_BINDINGS_MATLAB_FRAMERING_H

#include <kinlume/kinlume.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kinlume_matlab {

// A rigid body or skeleton segment as a slot keeps it.
struct SlotBody {
    int32_t skeletonId;  // 0 for a rigid body that belongs to no skeleton
    int32_t id;
    float x, y, z;
    float qx, qy, qz, qw;
    float meanError;
};

struct SlotHeader {
    int32_t frameNumber;
    int32_t bodies, segments, markers;  // entries stored in the slot
    int32_t truncated;                  // 1 when the frame held more than the slot
    float latencyMs;
    uint32_t timecode, subframe;
    int64_t utcNs, monotonicNs;  // 0 when the library gave no arrival time
};

// Entries of each kind that one slot holds.
struct SlotCapacity {
    int bodies;
    int segments;
    int markers;
};

// One frame's parts inside a ring (or a single frame's copy).
struct SlotView {
    const SlotHeader* header;
    const SlotBody* bodies;
    const SlotBody* segments;
    const kinlume_labeled_marker* markers;
};

// Copies what a slot keeps of `frame` into it: at most the capacities,
// bounded by the record's own capacities whatever the counts say.
inline void CopyFrame(const kinlume_frame& frame, const kinlume_frame_arrival& arrival, SlotCapacity capacity,
                      SlotHeader& header, SlotBody* bodies, SlotBody* segments, kinlume_labeled_marker* markers) {
    auto body = [](const kinlume_rigid_body_data& b, int32_t skeleton) {
        return SlotBody{skeleton, b.ID, b.x, b.y, b.z, b.qx, b.qy, b.qz, b.qw, b.MeanError};
    };
    bool truncated = false;
    const int nBodies = std::clamp(frame.nRigidBodies, 0, KINLUME_MAX_RIGIDBODIES);
    const int keptBodies = std::min(nBodies, capacity.bodies);
    truncated |= keptBodies < nBodies;
    for (int i = 0; i < keptBodies; ++i) bodies[i] = body(frame.RigidBodies[i], 0);

    int keptSegments = 0;
    const int nSkeletons = std::clamp(frame.nSkeletons, 0, KINLUME_MAX_SKELETONS);
    for (int s = 0; s < nSkeletons; ++s) {
        const kinlume_skeleton_sample& skeleton = frame.Skeletons[s];
        const int n = skeleton.RigidBodies != nullptr ? std::max(skeleton.nRigidBodies, 0) : 0;
        for (int i = 0; i < n; ++i) {
            if (keptSegments == capacity.segments) {
                truncated = true;
                break;
            }
            segments[keptSegments++] = body(skeleton.RigidBodies[i], skeleton.ID);
        }
    }

    const int nMarkers = std::clamp(frame.nMarkers, 0, KINLUME_MAX_LABELED_MARKERS);
    const int keptMarkers = std::min(nMarkers, capacity.markers);
    truncated |= keptMarkers < nMarkers;
    std::copy(frame.LabeledMarkers, frame.LabeledMarkers + keptMarkers, markers);

    const bool timed = arrival.source != KINLUME_ARRIVAL_NONE;
    header = SlotHeader{frame.iFrame, keptBodies, keptSegments, keptMarkers, truncated ? 1 : 0, frame.fLatency,
                        frame.PackedTimecode, frame.Subframe, timed ? arrival.utcNs : 0,
                        timed ? arrival.monotonicNs : 0};
}

// The entries of each kind that `frame` holds, as CopyFrame counts them.
inline SlotCapacity FrameContent(const kinlume_frame& frame) {
    SlotCapacity content{std::clamp(frame.nRigidBodies, 0, KINLUME_MAX_RIGIDBODIES), 0,
                         std::clamp(frame.nMarkers, 0, KINLUME_MAX_LABELED_MARKERS)};
    const int nSkeletons = std::clamp(frame.nSkeletons, 0, KINLUME_MAX_SKELETONS);
    for (int s = 0; s < nSkeletons; ++s)
        if (frame.Skeletons[s].RigidBodies != nullptr) content.segments += std::max(frame.Skeletons[s].nRigidBodies, 0);
    return content;
}

class FrameRing {
public:
    // Allocates every slot (throws std::bad_alloc when they do not fit).
    FrameRing(size_t frames, SlotCapacity capacity)
        : m_Frames(std::max<size_t>(frames, 1)),
          m_Capacity{std::max(capacity.bodies, 0), std::max(capacity.segments, 0), std::max(capacity.markers, 0)},
          m_Headers(m_Frames),
          m_Bodies(m_Frames * static_cast<size_t>(m_Capacity.bodies)),
          m_Segments(m_Frames * static_cast<size_t>(m_Capacity.segments)),
          m_Markers(m_Frames * static_cast<size_t>(m_Capacity.markers)) {}

    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    size_t Frames() const { return m_Frames; }
    SlotCapacity Capacity() const { return m_Capacity; }

    // Listener thread: copies the frame into the next slot.
    void Push(const kinlume_frame& frame, const kinlume_frame_arrival& arrival) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Received;
        if (m_Count == m_Frames) {
            ++m_Dropped;
            // While read() holds a claim, the oldest unread frames sit behind
            // the claimed ones: the arriving frame is the one that goes.
            if (m_Claimed > 0) return;
            m_Head = (m_Head + 1) % m_Frames;
            --m_Count;
        }
        const size_t slot = (m_Head + m_Count) % m_Frames;
        CopyFrame(frame, arrival, m_Capacity, m_Headers[slot], Entries(m_Bodies, slot, m_Capacity.bodies),
                  Entries(m_Segments, slot, m_Capacity.segments), Entries(m_Markers, slot, m_Capacity.markers));
        if (m_Headers[slot].truncated != 0) ++m_Truncated;
        ++m_Count;
    }

    // What read() takes: the frames stored when it claimed them, oldest
    // first, and what was dropped and truncated since the last claim.
    struct Claim {
        size_t count = 0;
        uint64_t dropped = 0;
        uint64_t truncated = 0;
    };

    // Interpreter thread: claims every stored frame until Release. One claim
    // at a time.
    Claim ClaimAll() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Claimed = m_Count;
        Claim claim{m_Count, m_Dropped - m_DroppedReported, m_Truncated - m_TruncatedReported};
        m_DroppedReported = m_Dropped;
        m_TruncatedReported = m_Truncated;
        return claim;
    }

    // The i-th claimed frame (0 is the oldest); valid until Release.
    SlotView Claimed(size_t i) const {
        const size_t slot = (m_Head + i) % m_Frames;  // m_Head moves only in Release while a claim is held
        return SlotView{&m_Headers[slot], Entries(m_Bodies, slot, m_Capacity.bodies),
                        Entries(m_Segments, slot, m_Capacity.segments), Entries(m_Markers, slot, m_Capacity.markers)};
    }

    // Frees the claimed slots for the listener.
    void Release() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Head = (m_Head + m_Claimed) % m_Frames;
        m_Count -= m_Claimed;
        m_Claimed = 0;
    }

    uint64_t Received() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Received;
    }

    uint64_t Dropped() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Dropped;
    }

private:
    template <typename T>
    static T* Entries(std::vector<T>& all, size_t slot, int perSlot) {
        return all.data() + slot * static_cast<size_t>(perSlot);
    }
    template <typename T>
    static const T* Entries(const std::vector<T>& all, size_t slot, int perSlot) {
        return all.data() + slot * static_cast<size_t>(perSlot);
    }

    const size_t m_Frames;
    const SlotCapacity m_Capacity;
    // The slots: written by the listener under m_Mutex, read by the claim's
    // holder without it (the listener never writes a claimed slot).
    std::vector<SlotHeader> m_Headers;
    std::vector<SlotBody> m_Bodies;
    std::vector<SlotBody> m_Segments;
    std::vector<kinlume_labeled_marker> m_Markers;

    mutable std::mutex m_Mutex;  // guards the counters and indexes below
    size_t m_Head = 0;           // oldest stored frame
    size_t m_Count = 0;          // frames stored
    size_t m_Claimed = 0;        // of those, from m_Head on, claimed by read()
    uint64_t m_Received = 0;
    uint64_t m_Dropped = 0;
    uint64_t m_Truncated = 0;
    uint64_t m_DroppedReported = 0;
    uint64_t m_TruncatedReported = 0;
};

}  // namespace kinlume_matlab

#endif
