#include "FrameSnapshot.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

namespace kinlume::python {

namespace {

int Bounded(int32_t count, int capacity) { return std::clamp<int32_t>(count, 0, capacity); }

void AppendPositions(std::vector<float>& out, const MarkerPosition* markers, int count) {
    if (markers == nullptr || count <= 0) return;
    const float* first = &markers[0][0];
    out.insert(out.end(), first, first + 3 * static_cast<size_t>(count));
}

// Snapshots are recycled: a frame's buffers are allocated on the listener
// thread and released on a Python thread, and allocating afresh for every
// frame made the allocator return and fetch pages all the time. A recycled
// snapshot's vectors keep their capacity.
class SnapshotPool {
public:
    FrameSnapshot* Take() {
        {
            std::lock_guard lock(m_Mutex);
            if (!m_Free.empty()) {
                FrameSnapshot* s = m_Free.back();
                m_Free.pop_back();
                return s;
            }
        }
        return new FrameSnapshot;
    }
    void Give(FrameSnapshot* s) {
        {
            std::lock_guard lock(m_Mutex);
            if (m_Free.size() < kKeep) {
                m_Free.push_back(s);
                return;
            }
        }
        delete s;
    }

private:
    static constexpr size_t kKeep = 128;
    std::mutex m_Mutex;
    std::vector<FrameSnapshot*> m_Free;
};

// Never destroyed: snapshots may be released while the process exits.
SnapshotPool& Pool() {
    static SnapshotPool* pool = new SnapshotPool;
    return *pool;
}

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
    block.markerPositions.clear();
    block.markerPositions.reserve(3 * markers);
    block.markerIds.assign(content.markerDetails ? markers : 0, 0);
    block.markerSizes.assign(content.markerDetails ? markers : 0, 0.0f);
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
        AppendPositions(block.markerPositions, b.Markers, n);
        if (content.markerDetails) {
            block.meanErrors[i] = b.MeanError;
            if (b.MarkerIdArray != nullptr) std::copy_n(b.MarkerIdArray, n, block.markerIds.begin() + first);
            if (b.MarkerSizeArray != nullptr) std::copy_n(b.MarkerSizeArray, n, block.markerSizes.begin() + first);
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
    FramePtr owner(Pool().Take(), [](const FrameSnapshot* p) { Pool().Give(const_cast<FrameSnapshot*>(p)); });
    FrameSnapshot* s = const_cast<FrameSnapshot*>(owner.get());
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
    s->markerSetPositions.clear();
    s->markerSetPositions.reserve(3 * markers);
    for (int k = 0; k < sets; ++k) AppendPositions(s->markerSetPositions, f.MarkerSets[k].Markers, f.MarkerSets[k].nMarkers);

    s->otherMarkers.clear();
    if (f.nOtherMarkers > 0) AppendPositions(s->otherMarkers, f.OtherMarkers, f.nOtherMarkers);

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
