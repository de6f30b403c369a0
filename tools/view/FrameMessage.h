// The binary frame message of the /ws endpoint (layout in docs/view-protocol.md):
// a 72-byte header, then rigid bodies, skeletons, labeled and unidentified
// markers, every number little-endian.
#pragma once

#include <cstdint>
#include <string>

#include "tools/formats/FrameSnapshot.h"
#include "tools/view/StreamStats.h"

namespace kinlume::view {

inline constexpr char FRAME_MAGIC[4] = {'K', 'L', 'V', 'F'};
inline constexpr size_t FRAME_HEADER_SIZE = 72;
inline constexpr size_t FRAME_BODY_SIZE = 36;
inline constexpr size_t FRAME_SKELETON_HEADER_SIZE = 8;
inline constexpr size_t FRAME_LABELED_SIZE = 20;
inline constexpr size_t FRAME_OTHER_SIZE = 12;

struct FrameMeta {
    uint32_t sequence = 0;        // message number, counting from 1
    double receiveTime = 0;       // seconds since the viewer started, when the frame's datagram arrived
    StreamWindow window;
};

// Replaces `out` with the message of `frame`.
void EncodeFrame(const tools::FrameSnapshot& frame, const FrameMeta& meta, std::string& out);

}  // namespace kinlume::view
