// Frame records for tests and benchmarks: an owning handle, and the studio
// frame, the one shape of a busy studio that the benchmarks measure, the
// tests decode and the Python suite's testing module sends.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/FrameDecoder.h"

namespace kinlume::test {

// Releases the record's arrays with the library's ReleaseFrameArrays, then the record.
struct FrameDeleter {
    void operator()(sFrameOfMocapData* frame) const;
};
using FramePtr = std::unique_ptr<sFrameOfMocapData, FrameDeleter>;

// A zero-filled record on the heap.
FramePtr NewFrame();

// The studio frame's entries: 4 performers' marker sets of 50 markers, 100
// other markers, 30 rigid bodies of 6 markers, 4 skeletons of 21 segments of
// 2 markers each, 300 labeled markers. A smaller count changes one kind of
// entry and leaves the rest as they are.
struct StudioCounts {
    int markerSets = 4;
    int setMarkers = 50;
    int otherMarkers = 100;
    int rigidBodies = 30;
    int bodyMarkers = 6;
    int skeletons = 4;
    int segments = 21;
    int segmentMarkers = 2;
    int labeledMarkers = 300;
};

// A studio frame numbered `frameNumber`, with latency and timecode. Its
// positions, poses, mean errors, latency and timecode follow from the number:
// frames of other numbers differ in them.
FramePtr StudioFrame(int32_t frameNumber, const StudioCounts& counts = {});

// Its KIN_FRAME payload for a server of `version`.
std::vector<uint8_t> StudioPayload(int32_t frameNumber, ProtocolVersion version, const StudioCounts& counts = {});

}  // namespace kinlume::test
