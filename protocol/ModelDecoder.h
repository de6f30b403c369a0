// Model-definition decoding: a pure function of the payload bytes and the
// server's protocol version.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include "protocol/FrameDecoder.h"

namespace kinlume {

// Builds a new description list from a KIN_MODELS_REPLY payload. The list,
// its records and the payload copy that marker names point into are never
// released while the process runs. Returns null when the list or the copy
// cannot be allocated. A malformed payload yields the entries decoded
// completely before the fault, and *truncated (when given) is set to true.
sDataDescriptions* UnpackModelDefinitions(const unsigned char* payload, int payloadBytes,
                                          ProtocolVersion version, bool* truncated = nullptr);

// One rigid-body description block; returns the bytes consumed, or -1 when malformed.
int UnpackRigidBodyDescription(PayloadReader& reader, sRigidBodyDescription& description,
                               ProtocolVersion version);

}  // namespace kinlume
