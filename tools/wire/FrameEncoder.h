// Encodes a frame record into the KIN_FRAME payload that a server speaking
// the given protocol version sends.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <cstdint>
#include <vector>

#include "protocol/ProtocolVersion.h"

namespace kinlume::wire {

// The exact payload for `frame`, including the 4 zero end-of-frame bytes.
// Every count is written as it stands in the record (so an out-of-range
// count can be sent on purpose); the entries that follow it are bounded by
// the record's capacity. Each entry's arrays are read by its own count; a
// null array is sent as zeros.
std::vector<uint8_t> EncodeFrame(const sFrameOfMocapData& frame, ProtocolVersion version);

}  // namespace kinlume::wire
