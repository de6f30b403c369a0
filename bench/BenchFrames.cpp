#include "bench/BenchFrames.h"

#include "support/FrameRecords.h"
#include "tools/wire/FrameEncoder.h"

namespace kinlume::bench {
namespace {

using test::FramePtr;
using test::StudioCounts;
using test::StudioPayload;

// The caller stores the returned array in a record, which then owns it. A count of zero gives null
// instead of an empty allocation.
MarkerPosition* Positions(int count, float base) {
    if (count == 0) return nullptr;
    auto* markers = new MarkerPosition[count];
    for (int m = 0; m < count; ++m) {
        markers[m][0] = base + static_cast<float>(m);
        markers[m][1] = 1.25f;
        markers[m][2] = -0.5f;
    }
    return markers;
}

void FillBody(sRigidBodyData& body, int id, int markers) {
    body.ID = id;
    body.x = static_cast<float>(id);
    body.y = 1.0f;
    body.z = 2.0f;
    body.qw = 1.0f;
    body.MeanError = 0.0005f;
    body.nMarkers = markers;
    if (markers == 0) return;
    body.Markers = Positions(markers, static_cast<float>(id));
    body.MarkerIdArray = new int32_t[markers];
    body.MarkerSizeArray = new float[markers];
    for (int m = 0; m < markers; ++m) {
        // Body 2 gets marker ids 32, 33, 34 and so on; ids of different bodies stay apart while a
        // body has at most 16 markers.
        body.MarkerIdArray[m] = id * 16 + m;
        body.MarkerSizeArray[m] = 0.014f;
    }
}

void AddSkeletons(sFrameOfMocapData& frame, int skeletons, int bodies, int markers) {
    frame.nSkeletons = skeletons;
    for (int s = 0; s < skeletons; ++s) {
        sSkeletonSample& skeleton = frame.Skeletons[s];
        skeleton.ID = s + 1;
        skeleton.nRigidBodies = bodies;
        skeleton.RigidBodies = new sRigidBodyData[bodies];
        for (int j = 0; j < bodies; ++j) FillBody(skeleton.RigidBodies[j], j + 1, markers);
    }
}

void AddLabeled(sFrameOfMocapData& frame, int count) {
    frame.nMarkers = count;
    for (int i = 0; i < count; ++i) frame.LabeledMarkers[i] = sLabeledMarker{i, 0.1f * i, 1.0f, 2.0f, 0.014f};
}

FramePtr Small(int32_t frameNumber) {
    FramePtr frame = test::NewFrame();
    frame->iFrame = frameNumber;
    frame->nRigidBodies = 2;
    for (int i = 0; i < 2; ++i) FillBody(frame->RigidBodies[i], i + 1, 4);
    AddLabeled(*frame, 8);
    return frame;
}

Bytes Full(int32_t frameNumber) {
    FramePtr frame = test::NewFrame();
    frame->iFrame = frameNumber;
    frame->nMarkerSets = 1;
    frame->MarkerSets[0].nMarkers = 400;
    frame->MarkerSets[0].Markers = Positions(400, 0.0f);
    frame->nOtherMarkers = 100;
    frame->OtherMarkers = Positions(100, 0.0f);
    AddSkeletons(*frame, 10, 10, 2);
    AddLabeled(*frame, MAX_LABELED_MARKERS);
    Bytes payload = wire::EncodeFrame(*frame, kBenchVersion);
    while (frame->nRigidBodies < MAX_RIGIDBODIES) {
        FillBody(frame->RigidBodies[frame->nRigidBodies], frame->nRigidBodies, MAX_RIGIDBODY_MARKERS);
        ++frame->nRigidBodies;
        Bytes larger = wire::EncodeFrame(*frame, kBenchVersion);
        if (larger.size() > 65535) break;
        payload.swap(larger);
    }
    return payload;
}

}  // namespace

const char* ShapeName(FrameShape shape) {
    switch (shape) {
        case FrameShape::Small: return "small";
        case FrameShape::Studio: return "studio";
        case FrameShape::Full: return "near-64KB";
        case FrameShape::Changing: return "changing";
    }
    return "?";
}

std::vector<Bytes> ShapePayloads(FrameShape shape, int32_t frameNumber) {
    switch (shape) {
        case FrameShape::Small: return {wire::EncodeFrame(*Small(frameNumber), kBenchVersion)};
        case FrameShape::Studio: return {StudioPayload(frameNumber, kBenchVersion)};
        case FrameShape::Full: return {Full(frameNumber)};
        case FrameShape::Changing: {
            StudioCounts fewer;
            fewer.bodyMarkers = 5;
            return {StudioPayload(frameNumber, kBenchVersion), StudioPayload(frameNumber, kBenchVersion, fewer)};
        }
    }
    return {};
}

}  // namespace kinlume::bench
