// A frame as the bridge's outputs see it: an owned, compact copy of the
// listener's record (which is overwritten by the next frame), taken once on
// the listener thread and shared, read-only, by every output.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kinlume::bridge {

struct CopiedMarker {
    int32_t id = -1;
    float x = 0, y = 0, z = 0;
    float size = 0;
};

struct CopiedBody {
    int32_t id = 0;
    std::array<float, 3> position{};
    std::array<float, 4> orientation{};   // qx, qy, qz, qw
    float meanError = 0;
    // A body the server lost comes with a zero quaternion.
    bool Tracked() const { return orientation[0] != 0 || orientation[1] != 0 || orientation[2] != 0 || orientation[3] != 0; }
};

struct CopiedSkeleton {
    int32_t id = 0;
    std::vector<CopiedBody> segments;
};

struct CopiedMarkerSet {
    std::string name;   // as received: sanitised by whoever shows it
    std::vector<std::array<float, 3>> markers;
};

struct FrameCopy {
    int32_t frameNumber = 0;
    float latency = 0;
    uint32_t timecode = 0;
    uint32_t subframe = 0;
    int64_t arrivalUtcNs = 0;         // when the frame reached this program, on the wall clock
    int64_t arrivalMonotonicNs = 0;   // the same moment on the steady clock
    std::vector<CopiedBody> rigidBodies;
    std::vector<CopiedSkeleton> skeletons;
    std::vector<CopiedMarker> labeledMarkers;
    std::vector<CopiedMarkerSet> markerSets;
    std::vector<std::array<float, 3>> otherMarkers;
};

// Copies every valid entry of `frame`, counts clamped to the capacities.
std::shared_ptr<const FrameCopy> CopyFrame(const sFrameOfMocapData& frame, int64_t arrivalUtcNs, int64_t arrivalMonotonicNs);

}  // namespace kinlume::bridge
