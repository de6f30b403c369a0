// Encodes model definitions into the KIN_MODELS_REPLY payload that a server
// speaking the given protocol version sends.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "protocol/ProtocolVersion.h"

namespace kinlume::wire {

struct MarkerSetDef {
    std::string name;
    std::vector<std::string> markers;
};

// The name goes on the wire only from protocol major version 2 on. A
// one-character name cannot be sent faithfully: a client that meets a
// one-character text where a rigid-body name may stand takes it for the
// first byte of the ID (an ID of 5 looks like the text "\x05"), keeps the
// name empty and reads the ID from the name's own bytes, so everything after
// it is misread. Such a name is still encoded as given, to let tests show
// exactly that.
struct RigidBodyDef {
    std::string name;
    int32_t id = 0;
    int32_t parentId = 0;
    float ox = 0, oy = 0, oz = 0;
};

struct SkeletonDef {
    std::string name;
    int32_t id = 0;
    std::vector<RigidBodyDef> bodies;
};

using ModelDef = std::variant<MarkerSetDef, RigidBodyDef, SkeletonDef>;

std::vector<uint8_t> EncodeModelDefinitions(const std::vector<ModelDef>& models, ProtocolVersion version);

}  // namespace kinlume::wire
