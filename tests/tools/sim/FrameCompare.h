// Field-by-field comparison of what a client received with what the
// simulator sent, for the payload variant of a protocol version: fields the
// version does not carry must arrive empty (or, in the object model, with
// the values that stand for "not sent").
#pragma once

#include <kinlume/KinlumeClientML.h>
#include <kinlume/KinlumeTypes.h>

#include <string>
#include <vector>

#include "protocol/FrameDecoder.h"
#include "tools/wire/ModelEncoder.h"

namespace kinlume::test {

// Empty when equal; otherwise the first difference, e.g. "RigidBodies[2].qx: 0.5 != 0.25".
std::string CompareNative(const sFrameOfMocapData& got, const sFrameOfMocapData& sent, ProtocolVersion version);
std::string CompareObjects(const KinlumeML::FrameOfMocapData& got, const sFrameOfMocapData& sent, ProtocolVersion version);
// The native description list against the definitions that were sent.
std::string CompareModels(const sDataDescriptions& got, const std::vector<wire::ModelDef>& sent, ProtocolVersion version);

}  // namespace kinlume::test
