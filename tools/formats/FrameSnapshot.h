// The part of a frame that the recorders and outputs keep, copied on the
// listener thread (only what the frame holds, not the object model's full
// capacity) and written later on their own threads. One copy is shared,
// read-only, by every output (SharedFrame).
#pragma once

#include <kinlume/KinlumeClientML.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kinlume::tools {

struct SnapshotMarker {
    int32_t id = 0;
    float x = 0, y = 0, z = 0, size = 0;
};

struct SnapshotBody {
    int32_t id = 0;
    int32_t skeleton = 0;        // 0: a rigid body of its own
    float x = 0, y = 0, z = 0, qx = 0, qy = 0, qz = 0, qw = 0, meanError = 0;
    std::vector<SnapshotMarker> markers;
    int32_t poseState = -1;      // a retimed pose's kinlume::PoseState; -1: the pose as the frame gave it
};

// A skeleton of the frame: its segments are the last bodies of the frame,
// in the order of the skeletons.
struct SnapshotSkeleton {
    int32_t id = 0;
    uint32_t segments = 0;
};

struct SnapshotSet {
    std::string name;
    std::vector<SnapshotMarker> markers;
};

// A frame made by sampling the retimer: the time its poses are for.
struct SnapshotSample {
    int64_t monotonicNs = 0;
    int64_t utcNs = 0;
    double frame = 0;            // the frame number at that time, with its fraction, on the stream's time base
};

struct FrameSnapshot {
    int32_t frame = 0;
    double time = 0;             // seconds since the first frame's arrival, monotonic
    int64_t arrivalUtcNs = 0;    // when the datagram arrived, UTC ns (FrameOfMocapData::ArrivalUtcNs)
    int64_t arrivalMonotonicNs = 0;
    bool arrivalKnown = false;   // the library stamped the arrival (both times 0 otherwise)
    int64_t takenUtcNs = 0;      // without a known arrival: when the copy was taken, UTC ns
    float latency = 0;
    uint32_t timecode = 0;       // packed, as the server sends it (FrameOfMocapData::Timecode)
    uint32_t subframe = 0;
    std::vector<SnapshotBody> bodies;   // rigid bodies, then skeleton segments
    std::vector<SnapshotSkeleton> skeletons;  // in frame order, also those without segments
    std::vector<SnapshotSet> sets;
    std::vector<SnapshotMarker> labeled;
    std::vector<SnapshotMarker> others;
    // A retimed frame: poses at this time, the rest as in the frame above.
    std::optional<SnapshotSample> sample;
};

using SharedFrame = std::shared_ptr<const FrameSnapshot>;

FrameSnapshot TakeSnapshot(const KinlumeML::FrameOfMocapData& frame, double time);

// The frame's timecode as "hh:mm:ss:ff.s".
std::string TimecodeText(const FrameSnapshot& frame);

}  // namespace kinlume::tools
