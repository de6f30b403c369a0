/*
 * Turns the listener's frame record into a FrameCopy that owns all its data. CopyFrame walks the
 * record section by section and brings each count into range before it sizes a vector or indexes
 * an array. Rigid bodies and skeleton segments go through the same CopyBody. The result is handed
 * out as a pointer to const, so several outputs can read it at once without a lock.
 */
#include "tools/bridge/FrameCopy.h"

#include <algorithm>
#include <cstring>

namespace kinlume::bridge {

namespace {

// Brings a count from the record into 0..capacity: with a capacity of 4, -1 gives 0 and 9 gives 4.
int Count(int32_t count, int capacity) { return std::clamp(count, 0, capacity); }

CopiedBody CopyBody(const sRigidBodyData& b) {
    CopiedBody body;
    body.id = b.ID;
    body.position = {b.x, b.y, b.z};
    body.orientation = {b.qx, b.qy, b.qz, b.qw};
    body.meanError = b.MeanError;
    return body;
}

}  // namespace

std::shared_ptr<const FrameCopy> CopyFrame(const sFrameOfMocapData& f, int64_t arrivalUtcNs, int64_t arrivalMonotonicNs) {
    auto copy = std::make_shared<FrameCopy>();
    copy->frameNumber = f.iFrame;
    copy->latency = f.fLatency;
    copy->timecode = f.PackedTimecode;
    copy->subframe = f.Subframe;
    copy->arrivalUtcNs = arrivalUtcNs;
    copy->arrivalMonotonicNs = arrivalMonotonicNs;

    const int bodies = Count(f.nRigidBodies, MAX_RIGIDBODIES);
    copy->rigidBodies.reserve(static_cast<size_t>(bodies));
    for (int i = 0; i < bodies; ++i) copy->rigidBodies.push_back(CopyBody(f.RigidBodies[i]));

    const int skeletons = Count(f.nSkeletons, MAX_SKELETONS);
    // Sized up front and filled in place: the vector does not grow inside the loop, so the
    // reference to the current element stays valid.
    copy->skeletons.resize(static_cast<size_t>(skeletons));
    for (int i = 0; i < skeletons; ++i) {
        const sSkeletonSample& s = f.Skeletons[i];
        CopiedSkeleton& out = copy->skeletons[static_cast<size_t>(i)];
        out.id = s.ID;
        // The segments hang off a pointer, so a null one counts as no segments whatever the count
        // says.
        const int segments = s.RigidBodies ? Count(s.nRigidBodies, MAX_SKELETON_RIGIDBODIES) : 0;
        out.segments.reserve(static_cast<size_t>(segments));
        for (int j = 0; j < segments; ++j) out.segments.push_back(CopyBody(s.RigidBodies[j]));
    }

    const int labeled = Count(f.nMarkers, MAX_LABELED_MARKERS);
    copy->labeledMarkers.reserve(static_cast<size_t>(labeled));
    for (int i = 0; i < labeled; ++i) {
        const sLabeledMarker& m = f.LabeledMarkers[i];
        copy->labeledMarkers.push_back({m.ID, m.x, m.y, m.z, m.size});
    }

    const int sets = Count(f.nMarkerSets, MAX_MARKERSETS);
    copy->markerSets.resize(static_cast<size_t>(sets));
    for (int i = 0; i < sets; ++i) {
        const sMarkerSetData& s = f.MarkerSets[i];
        CopiedMarkerSet& out = copy->markerSets[static_cast<size_t>(i)];
        // The length is bounded by the array, so a name that fills it without a terminating zero
        // does not run on into the next field.
        out.name.assign(s.MarkerSetName, strnlen(s.MarkerSetName, sizeof s.MarkerSetName));
        // A negative count must become 0 here: cast to size_t for the reserve below, it would turn
        // into an enormous size.
        const int markers = s.Markers ? std::max(s.nMarkers, 0) : 0;
        out.markers.reserve(static_cast<size_t>(markers));
        for (int j = 0; j < markers; ++j) out.markers.push_back({s.Markers[j][0], s.Markers[j][1], s.Markers[j][2]});
    }

    const int others = f.OtherMarkers ? std::max(f.nOtherMarkers, 0) : 0;
    copy->otherMarkers.reserve(static_cast<size_t>(others));
    for (int i = 0; i < others; ++i) copy->otherMarkers.push_back({f.OtherMarkers[i][0], f.OtherMarkers[i][1], f.OtherMarkers[i][2]});
    return copy;
}

}  // namespace kinlume::bridge
