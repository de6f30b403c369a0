/*
 * Copies a native frame record into a snapshot that owns its data, so it can be kept after the
 * listener callback has returned. SnapshotOf walks the record's lists in turn, and Body converts
 * rigid bodies and skeleton segments alike. Counts are bounded before use, and a list with a null
 * pointer is taken as empty.
 */
#include "tools/bridge/BridgeFrame.h"

#include <algorithm>
#include <cstring>

namespace kinlume::bridge {

namespace {

// A negative count becomes 0, one above the capacity becomes the capacity.
int Count(int32_t count, int capacity) { return std::clamp(count, 0, capacity); }

stream::SnapshotBody Body(const sRigidBodyData& b, int32_t skeleton) {
    stream::SnapshotBody body{b.ID, skeleton, b.x, b.y, b.z, b.qx, b.qy, b.qz, b.qw, b.MeanError, {}};
    const int markers = b.Markers ? Count(b.nMarkers, MAX_RIGIDBODY_MARKERS) : 0;
    body.markers.reserve(static_cast<size_t>(markers));
    for (int j = 0; j < markers; ++j) {
        // Without the server's IDs and sizes, as the object model has them: -1.
        body.markers.push_back({b.MarkerIdArray ? b.MarkerIdArray[j] : -1, b.Markers[j][0], b.Markers[j][1], b.Markers[j][2],
                                b.MarkerSizeArray ? b.MarkerSizeArray[j] : -1.0f});
    }
    return body;
}

}  // namespace

stream::FrameSnapshot SnapshotOf(const sFrameOfMocapData& f) {
    stream::FrameSnapshot s;
    s.frame = f.iFrame;
    s.latency = f.fLatency;
    const int bodies = Count(f.nRigidBodies, MAX_RIGIDBODIES);
    const int skeletons = Count(f.nSkeletons, MAX_SKELETONS);
    s.bodies.reserve(static_cast<size_t>(bodies));
    // Skeleton 0 marks a body that stands alone; segments below carry their skeleton's ID.
    for (int i = 0; i < bodies; ++i) s.bodies.push_back(Body(f.RigidBodies[i], 0));
    for (int i = 0; i < skeletons; ++i) {
        const sSkeletonSample& skeleton = f.Skeletons[i];
        const int segments = skeleton.RigidBodies ? Count(skeleton.nRigidBodies, MAX_SKELETON_RIGIDBODIES) : 0;
        for (int j = 0; j < segments; ++j) s.bodies.push_back(Body(skeleton.RigidBodies[j], skeleton.ID));
    }
    const int sets = Count(f.nMarkerSets, MAX_MARKERSETS);
    s.sets.resize(static_cast<size_t>(sets));
    for (int i = 0; i < sets; ++i) {
        const sMarkerSetData& set = f.MarkerSets[i];
        stream::SnapshotSet& out = s.sets[static_cast<size_t>(i)];
        out.name.assign(set.MarkerSetName, strnlen(set.MarkerSetName, sizeof set.MarkerSetName));
        // Cuts trailing blanks: in "Wand  " the last other character is at 3, so erasing starts at
        // 4. For a name of blanks only, npos + 1 wraps to 0 and the name becomes empty.
        out.name.erase(out.name.find_last_not_of(' ') + 1);
        // These markers lie behind a pointer instead of in a fixed array, so only negative counts
        // are corrected.
        const int markers = set.Markers ? std::max(set.nMarkers, 0) : 0;
        out.markers.reserve(static_cast<size_t>(markers));
        for (int j = 0; j < markers; ++j) out.markers.push_back({-1, set.Markers[j][0], set.Markers[j][1], set.Markers[j][2], 0});
    }
    const int labeled = Count(f.nMarkers, MAX_LABELED_MARKERS);
    s.labeled.reserve(static_cast<size_t>(labeled));
    for (int i = 0; i < labeled; ++i) {
        const sLabeledMarker& m = f.LabeledMarkers[i];
        s.labeled.push_back({m.ID, m.x, m.y, m.z, m.size});
    }
    const int others = f.OtherMarkers ? std::max(f.nOtherMarkers, 0) : 0;
    s.others.reserve(static_cast<size_t>(others));
    for (int i = 0; i < others; ++i) s.others.push_back({-1, f.OtherMarkers[i][0], f.OtherMarkers[i][1], f.OtherMarkers[i][2], 0});
    return s;
}

}  // namespace kinlume::bridge
