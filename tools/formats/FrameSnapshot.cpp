#include "tools/formats/FrameSnapshot.h"

#include <kinlume/KinlumeClient.h>

#include <algorithm>
#include <chrono>

namespace kinlume::tools {

namespace {

template <class List>
int Bounded(int count, const List& list) {
    return std::clamp(count, 0, static_cast<int>(list.size()));
}

SnapshotMarker Copy(const KinlumeML::Marker& m) { return {m.ID, m.x, m.y, m.z, m.size}; }

SnapshotBody Copy(const KinlumeML::RigidBodyData& b, int32_t skeleton) {
    SnapshotBody body{b.ID, skeleton, b.x, b.y, b.z, b.qx, b.qy, b.qz, b.qw, b.MeanError, {}};
    int markers = Bounded(b.nMarkers, b.Markers);
    for (int j = 0; j < markers; ++j) body.markers.push_back(Copy(b.Markers[j]));
    return body;
}

}  // namespace

FrameSnapshot TakeSnapshot(const KinlumeML::FrameOfMocapData& f, double time) {
    FrameSnapshot s;
    s.frame = f.iFrame;
    s.time = time;
    s.arrivalUtcNs = f.ArrivalUtcNs;
    s.arrivalMonotonicNs = f.ArrivalMonotonicNs;
    s.arrivalKnown = f.ArrivalSource != ArrivalSource_None;
    if (!s.arrivalKnown)
        s.takenUtcNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    s.latency = f.fLatency;
    s.timecode = f.Timecode;
    s.subframe = f.Subframe;
    int bodies = Bounded(f.nRigidBodies, f.RigidBodies);
    for (int i = 0; i < bodies; ++i) s.bodies.push_back(Copy(f.RigidBodies[i], 0));
    int skeletons = Bounded(f.nSkeletons, f.Skeletons);
    for (int i = 0; i < skeletons; ++i) {
        const auto& skeleton = f.Skeletons[i];
        int segments = Bounded(skeleton.nRigidBodies, skeleton.RigidBodies);
        s.skeletons.push_back({skeleton.ID, static_cast<uint32_t>(segments)});
        for (int j = 0; j < segments; ++j) s.bodies.push_back(Copy(skeleton.RigidBodies[j], skeleton.ID));
    }
    int sets = Bounded(f.nMarkerSets, f.MarkerSets);
    for (int i = 0; i < sets; ++i) {
        const auto& set = f.MarkerSets[i];
        SnapshotSet copy;
        copy.name = set.MarkerSetName.substr(0, set.MarkerSetName.find_last_not_of(' ') + 1);
        int markers = Bounded(set.nMarkers, set.Markers);
        for (int j = 0; j < markers; ++j) copy.markers.push_back(Copy(set.Markers[j]));
        s.sets.push_back(std::move(copy));
    }
    int labeled = Bounded(f.nMarkers, f.LabeledMarkers);
    for (int i = 0; i < labeled; ++i) s.labeled.push_back(Copy(f.LabeledMarkers[i]));
    int others = Bounded(f.nOtherMarkers, f.OtherMarkers);
    for (int i = 0; i < others; ++i) s.others.push_back(Copy(f.OtherMarkers[i]));
    return s;
}

std::string TimecodeText(const FrameSnapshot& f) {
    char text[32];
    KinlumeClient::FormatTimecode(f.timecode, f.subframe, text, sizeof text);
    return text;
}

}  // namespace kinlume::tools
