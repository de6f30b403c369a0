#include "FrameSnapshot.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

namespace kinlume::python {

namespace {

int Bounded(int32_t count, int capacity) { return std::clamp<int32_t>(count, 0, capacity); }

// Copies `count` positions to out[3 * first ...].
void CopyPositions(std::vector<float>& out, size_t first, const MarkerPosition* markers, int count) {
    if (markers == nullptr || count <= 0) return;
    std::memcpy(out.data() + 3 * first, &markers[0][0], 3 * sizeof(float) * static_cast<size_t>(count));
}

// Snapshots are recycled: a frame's buffers are allocated on the listener
// thread and released on a Python thread, and allocating afresh for every
// frame made the allocator return and fetch pages all the time. The pool
// holds each snapshot's owning pointer and hands one out again once nobody
// else holds it (its vectors keep their capacity, and the pointer its
// control block), so that a steady stream allocates nothing here.
class SnapshotPool {
public:
    std::shared_ptr<FrameSnapshot> Take() {
        std::lock_guard lock(m_Mutex);
        for (size_t k = 0; k < m_Snapshots.size(); ++k) {
            const size_t i = (m_Next + k) % m_Snapshots.size();
            // Only the pool holds it: nobody can take another reference. The
            // fence orders the last holder's reads before the new writes.
            if (m_Snapshots[i].use_count() == 1) {
                std::atomic_thread_fence(std::memory_order_acquire);
                m_Next = i + 1;
                return m_Snapshots[i];
            }
        }
        auto fresh = std::make_shared<FrameSnapshot>();
        if (m_Snapshots.size() < kKeep) m_Snapshots.push_back(fresh);
        return fresh;
    }

private:
    static constexpr size_t kKeep = 128;
    std::mutex m_Mutex;
    std::vector<std::shared_ptr<FrameSnapshot>> m_Snapshots;
    size_t m_Next = 0;  // where the search starts: past the one handed out last
};

// Never destroyed: snapshots may be released while the process exits.
SnapshotPool& Pool() {
    static SnapshotPool* pool = new SnapshotPool;
    return *pool;
}

// Every element is written (the vectors keep an earlier frame's contents
// and capacity): none is filled twice.
void CopyBodies(BodyBlock& block, const sRigidBodyData* bodies, int count, FrameContent content) {
    block.ids.resize(count);
    block.positions.resize(3 * static_cast<size_t>(count));
    block.quaternions.resize(4 * static_cast<size_t>(count));
    block.meanErrors.resize(content.markerDetails ? count : 0);
    block.markerOffsets.resize(static_cast<size_t>(count) + 1);
    size_t markers = 0;
    for (int i = 0; i < count; ++i) {
        // The library keeps a body's markers within 10; the pointers may be
        // null for a body without markers.
        int n = bodies[i].Markers != nullptr ? Bounded(bodies[i].nMarkers, MAX_RIGIDBODY_MARKERS) : 0;
        block.markerOffsets[i] = static_cast<int32_t>(markers);
        markers += n;
    }
    block.markerOffsets[count] = static_cast<int32_t>(markers);
    block.markerPositions.resize(3 * markers);
    block.markerIds.resize(content.markerDetails ? markers : 0);
    block.markerSizes.resize(content.markerDetails ? markers : 0);
    for (int i = 0; i < count; ++i) {
        const sRigidBodyData& b = bodies[i];
        block.ids[i] = b.ID;
        float* p = &block.positions[3 * static_cast<size_t>(i)];
        p[0] = b.x;
        p[1] = b.y;
        p[2] = b.z;
        float* q = &block.quaternions[4 * static_cast<size_t>(i)];
        q[0] = b.qx;
        q[1] = b.qy;
        q[2] = b.qz;
        q[3] = b.qw;
        const int first = block.markerOffsets[i];
        const int n = block.markerOffsets[i + 1] - first;
        CopyPositions(block.markerPositions, static_cast<size_t>(first), b.Markers, n);
        if (content.markerDetails) {
            block.meanErrors[i] = b.MeanError;
            int32_t* ids = block.markerIds.data() + first;
            float* sizes = block.markerSizes.data() + first;
            if (b.MarkerIdArray != nullptr) std::copy_n(b.MarkerIdArray, n, ids);
            else std::fill_n(ids, n, 0);
            if (b.MarkerSizeArray != nullptr) std::copy_n(b.MarkerSizeArray, n, sizes);
            else std::fill_n(sizes, n, 0.0f);
        }
    }
}

}  // namespace

FrameContent FrameContent::ForVersion(ProtocolVersion version) {
    FrameContent content;
    content.markerDetails = CarriesMarkerDetails(version);
    content.skeletons = CarriesSkeletons(version);
    content.labeledMarkers = CarriesLabeledMarkers(version);
    return content;
}

double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

FramePtr SnapshotFrame(const sFrameOfMocapData& f, FrameContent content, const sFrameArrival& arrival) {
    std::shared_ptr<FrameSnapshot> owner = Pool().Take();
    FrameSnapshot* s = owner.get();
    s->received = MonotonicSeconds();
    s->arrivalUtcNs = arrival.utcNs;
    s->arrivalMonotonicNs = arrival.monotonicNs;
    s->frameNumber = f.iFrame;
    s->latency = f.fLatency;
    s->timecode = f.PackedTimecode;
    s->subframe = f.Subframe;

    const int sets = Bounded(f.nMarkerSets, MAX_MARKERSETS);
    s->markerSetNames.resize(sets);
    s->markerSetOffsets.resize(static_cast<size_t>(sets) + 1);
    size_t markers = 0;
    for (int k = 0; k < sets; ++k) {
        const sMarkerSetData& set = f.MarkerSets[k];
        s->markerSetNames[k].assign(set.MarkerSetName, strnlen(set.MarkerSetName, MAX_NAMELENGTH));
        s->markerSetOffsets[k] = static_cast<int32_t>(markers);
        if (set.Markers != nullptr && set.nMarkers > 0) markers += set.nMarkers;
    }
    s->markerSetOffsets[sets] = static_cast<int32_t>(markers);
    s->markerSetPositions.resize(3 * markers);
    for (int k = 0; k < sets; ++k) {
        const sMarkerSetData& set = f.MarkerSets[k];
        const int32_t first = s->markerSetOffsets[k];
        CopyPositions(s->markerSetPositions, static_cast<size_t>(first), set.Markers,
                      s->markerSetOffsets[k + 1] - first);
    }

    const int others = f.OtherMarkers != nullptr ? std::max<int32_t>(f.nOtherMarkers, 0) : 0;
    s->otherMarkers.resize(3 * static_cast<size_t>(others));
    CopyPositions(s->otherMarkers, 0, f.OtherMarkers, others);

    CopyBodies(s->rigidBodies, f.RigidBodies, Bounded(f.nRigidBodies, MAX_RIGIDBODIES), content);

    const int skeletons = content.skeletons ? Bounded(f.nSkeletons, MAX_SKELETONS) : 0;
    {
        s->skeletonIds.resize(skeletons);
        s->skeletons.resize(skeletons);
        for (int k = 0; k < skeletons; ++k) {
            const sSkeletonSample& sample = f.Skeletons[k];
            s->skeletonIds[k] = sample.ID;
            const int bodies = sample.RigidBodies != nullptr ? std::max<int32_t>(sample.nRigidBodies, 0) : 0;
            CopyBodies(s->skeletons[k], sample.RigidBodies, bodies, content);
        }
    }

    const int labeled = content.labeledMarkers ? Bounded(f.nMarkers, MAX_LABELED_MARKERS) : 0;
    {
        s->labeledIds.resize(labeled);
        s->labeledPositions.resize(3 * static_cast<size_t>(labeled));
        s->labeledSizes.resize(labeled);
        for (int i = 0; i < labeled; ++i) {
            const sLabeledMarker& m = f.LabeledMarkers[i];
            s->labeledIds[i] = m.ID;
            s->labeledPositions[3 * i] = m.x;
            s->labeledPositions[3 * i + 1] = m.y;
            s->labeledPositions[3 * i + 2] = m.z;
            s->labeledSizes[i] = m.size;
        }
    }
    return owner;
}

}  // namespace kinlume::python
