// The frame payloads that every benchmark measures, built with the test
// encoders: the same shapes in the decode, facade and end-to-end programs.
// The studio frame is the tests' (tests/support/FrameRecords.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/FrameDecoder.h"

namespace kinlume::bench {

using Bytes = std::vector<uint8_t>;

inline constexpr ProtocolVersion kBenchVersion{3, 0};

enum class FrameShape {
    Small,     // 2 rigid bodies of 4 markers, 8 labeled markers
    Studio,    // 4 marker sets of 50, 100 other markers, 30 bodies of 6, 4 skeletons of 21 segments of 2, 300 labeled
    Full,      // as many entries as fit in a 65,535-byte payload
    Changing,  // the studio frame with every rigid body alternating 6 and 5 markers
};

const char* ShapeName(FrameShape shape);

// The KIN_FRAME payloads of a shape, to be sent or decoded in turn (two for
// Changing, one otherwise). `frameNumber` goes into iFrame.
std::vector<Bytes> ShapePayloads(FrameShape shape, int32_t frameNumber = 1);

}  // namespace kinlume::bench
