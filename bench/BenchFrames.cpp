/*
 * Builds mocap records in memory and encodes them into the payloads that the benchmarks send or
 * decode. ShapePayloads picks a builder by shape; the builder fills a record through the small
 * helpers, and wire::EncodeFrame turns it into bytes. The records live only until they are
 * encoded, so callers receive plain byte vectors and own nothing else. Coordinates and ids come
 * from fixed formulas, so the same shape and frame number give the same input in each program.
 */
#include "bench/BenchFrames.h"

#include <cstdio>
#include <memory>

#include "tools/wire/FrameEncoder.h"

namespace kinlume::bench {
namespace {

// The record points to arrays made with new[], so they must be released while it still exists;
// deleting it first would lose the pointers.
struct FrameDeleter {
    void operator()(sFrameOfMocapData* frame) const {
        ReleaseFrameArrays(*frame);
        delete frame;
    }
};
using FramePtr = std::unique_ptr<sFrameOfMocapData, FrameDeleter>;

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

// Only the marker count of the 30 rigid bodies varies, so two calls with different bodyMarkers
// give frames that differ in nothing else.
FramePtr Studio(int32_t frameNumber, int bodyMarkers) {
    FramePtr frame(new sFrameOfMocapData());
    frame->iFrame = frameNumber;
    frame->nMarkerSets = 4;
    for (int i = 0; i < 4; ++i) {
        std::snprintf(frame->MarkerSets[i].MarkerSetName, MAX_NAMELENGTH, "Actor%d", i);
        frame->MarkerSets[i].nMarkers = 50;
        frame->MarkerSets[i].Markers = Positions(50, static_cast<float>(i));
    }
    frame->nOtherMarkers = 100;
    frame->OtherMarkers = Positions(100, -1.0f);
    frame->nRigidBodies = 30;
    for (int i = 0; i < 30; ++i) FillBody(frame->RigidBodies[i], i + 1, bodyMarkers);
    AddSkeletons(*frame, 4, 21, 0);
    AddLabeled(*frame, 300);
    return frame;
}

FramePtr Small(int32_t frameNumber) {
    // Marker sets, other markers and skeletons are not set here, so the new record has to start
    // with those counts at zero.
    FramePtr frame(new sFrameOfMocapData());
    frame->iFrame = frameNumber;
    frame->nRigidBodies = 2;
    for (int i = 0; i < 2; ++i) FillBody(frame->RigidBodies[i], i + 1, 4);
    AddLabeled(*frame, 8);
    return frame;
}

// Encodes a large fixed part, then adds rigid bodies one at a time and encodes again after each.
// The payload returned is the last one that stayed within the limit.
Bytes Full(int32_t frameNumber) {
    FramePtr frame(new sFrameOfMocapData());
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
        // The count must grow before encoding, or the body just filled would be left out of the
        // size test.
        ++frame->nRigidBodies;
        Bytes larger = wire::EncodeFrame(*frame, kBenchVersion);
        // The body that crosses the limit stays in the record, but payload still holds the
        // encoding made without it.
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
        case FrameShape::Studio: return {wire::EncodeFrame(*Studio(frameNumber, 6), kBenchVersion)};
        case FrameShape::Full: return {Full(frameNumber)};
        case FrameShape::Changing:
            return {wire::EncodeFrame(*Studio(frameNumber, 6), kBenchVersion),
                    wire::EncodeFrame(*Studio(frameNumber, 5), kBenchVersion)};
    }
    return {};
}

}  // namespace kinlume::bench
