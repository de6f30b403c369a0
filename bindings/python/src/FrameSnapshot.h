// An immutable copy of one decoded frame, made on the listener thread
// without the interpreter: Python arrays later wrap these buffers in place.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/ProtocolVersion.h"

namespace kinlume::python {

// What the server's protocol version puts on the wire besides the fields
// that every version sends.
struct FrameContent {
    bool markerDetails = true;  // rigid-body marker IDs and sizes, mean error
    bool skeletons = true;
    bool labeledMarkers = true;

    static FrameContent ForVersion(ProtocolVersion version);
};

// Rigid bodies of a frame, or the segments of one skeleton. Marker data of
// all bodies is concatenated; body i owns the markers from markerOffsets[i]
// to markerOffsets[i + 1].
struct BodyBlock {
    std::vector<int32_t> ids;
    std::vector<float> positions;    // n x 3
    std::vector<float> quaternions;  // n x 4: qx, qy, qz, qw
    std::vector<float> meanErrors;   // n, or empty when the version sends none
    std::vector<int32_t> markerOffsets;  // n + 1
    std::vector<float> markerPositions;  // m x 3
    std::vector<int32_t> markerIds;      // m, or empty when the version sends none
    std::vector<float> markerSizes;      // m, or empty when the version sends none

    size_t Count() const { return ids.size(); }
};

struct FrameSnapshot {
    int32_t frameNumber = 0;
    float latency = 0;
    uint32_t timecode = 0;
    uint32_t subframe = 0;
    double received = 0;  // CLOCK_MONOTONIC seconds, as Python's time.monotonic()
    int64_t arrivalUtcNs = 0;        // when the datagram reached the host (see sFrameArrival)
    int64_t arrivalMonotonicNs = 0;

    std::vector<std::string> markerSetNames;  // raw bytes from the server
    std::vector<int32_t> markerSetOffsets;    // sets + 1, in markers
    std::vector<float> markerSetPositions;    // all sets' markers, x 3
    std::vector<float> otherMarkers;          // x 3
    BodyBlock rigidBodies;
    std::vector<int32_t> skeletonIds;
    std::vector<BodyBlock> skeletons;
    std::vector<int32_t> labeledIds;
    std::vector<float> labeledPositions;  // x 3
    std::vector<float> labeledSizes;
};

using FramePtr = std::shared_ptr<const FrameSnapshot>;

// Copies a record filled by the library. Every count is bounded by the
// record's capacity; arrays the version does not send stay empty.
// `arrival` is the library's arrival record of the frame.
FramePtr SnapshotFrame(const sFrameOfMocapData& frame, FrameContent content, const sFrameArrival& arrival);

double MonotonicSeconds();

}  // namespace kinlume::python
