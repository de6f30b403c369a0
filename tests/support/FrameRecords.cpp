#include "support/FrameRecords.h"

#include <cstdio>

#include "tools/wire/FrameEncoder.h"

namespace kinlume::test {

void FrameDeleter::operator()(sFrameOfMocapData* frame) const {
    ReleaseFrameArrays(*frame);
    delete frame;
}

FramePtr NewFrame() { return FramePtr(new sFrameOfMocapData()); }

namespace {

// `count` positions from `base`, a millimetre apart; null for none.
MarkerPosition* Positions(int count, float base) {
    if (count <= 0) return nullptr;
    auto* markers = new MarkerPosition[count];
    for (int i = 0; i < count; ++i) {
        markers[i][0] = base + 0.001f * static_cast<float>(i);
        markers[i][1] = 1.25f + base;
        markers[i][2] = -0.5f - 0.001f * static_cast<float>(i);
    }
    return markers;
}

void FillBody(sRigidBodyData& body, int32_t id, int markers, float base) {
    body.ID = id;
    body.x = base + 0.1f * static_cast<float>(id & 0xFFFF);
    body.y = 1.0f + base;
    body.z = -base;
    body.qx = 0.5f * base;
    body.qw = 1.0f;
    body.MeanError = 0.0002f + 0.0001f * base;
    body.nMarkers = markers;
    body.Markers = Positions(markers, base + static_cast<float>(id & 0xFFFF));
    body.MarkerIdArray = markers > 0 ? new int32_t[markers] : nullptr;
    body.MarkerSizeArray = markers > 0 ? new float[markers] : nullptr;
    for (int m = 0; m < markers; ++m) {
        body.MarkerIdArray[m] = (id & 0xFFFF) * 100 + m;
        body.MarkerSizeArray[m] = 0.014f + 0.001f * static_cast<float>(m);
    }
}

}  // namespace

FramePtr StudioFrame(int32_t frameNumber, const StudioCounts& c) {
    FramePtr frame = NewFrame();
    const float base = 0.001f * static_cast<float>(frameNumber % 1000);
    frame->iFrame = frameNumber;
    frame->nMarkerSets = c.markerSets;
    for (int k = 0; k < c.markerSets; ++k) {
        std::snprintf(frame->MarkerSets[k].MarkerSetName, MAX_NAMELENGTH, "Performer%d", k + 1);
        frame->MarkerSets[k].nMarkers = c.setMarkers;
        frame->MarkerSets[k].Markers = Positions(c.setMarkers, base + static_cast<float>(k));
    }
    frame->nOtherMarkers = c.otherMarkers;
    frame->OtherMarkers = Positions(c.otherMarkers, -1.0f - base);
    frame->nRigidBodies = c.rigidBodies;
    for (int i = 0; i < c.rigidBodies; ++i) FillBody(frame->RigidBodies[i], i + 1, c.bodyMarkers, base);
    frame->nSkeletons = c.skeletons;
    for (int s = 0; s < c.skeletons; ++s) {
        sSkeletonSample& skeleton = frame->Skeletons[s];
        skeleton.ID = s + 1;
        skeleton.nRigidBodies = c.segments;
        skeleton.RigidBodies = c.segments > 0 ? new sRigidBodyData[c.segments]() : nullptr;
        // A segment's ID carries its skeleton's in the upper half.
        for (int j = 0; j < c.segments; ++j) FillBody(skeleton.RigidBodies[j], (s + 1) << 16 | (j + 1), c.segmentMarkers, base);
    }
    frame->nMarkers = c.labeledMarkers;
    for (int i = 0; i < c.labeledMarkers; ++i) {
        frame->LabeledMarkers[i] = sLabeledMarker{1000 + i, 0.01f * static_cast<float>(i) + base, 1.5f, -0.01f * static_cast<float>(i), 0.012f};
    }
    frame->fLatency = 4.5f + base;
    frame->PackedTimecode = 0x01020304u + static_cast<uint32_t>(frameNumber % 20);
    frame->Subframe = static_cast<uint32_t>(frameNumber % 2);
    return frame;
}

std::vector<uint8_t> StudioPayload(int32_t frameNumber, ProtocolVersion version, const StudioCounts& counts) {
    return wire::EncodeFrame(*StudioFrame(frameNumber, counts), version);
}

}  // namespace kinlume::test
