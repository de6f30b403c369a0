#include "tools/wire/ModelEncoder.h"

#include <kinlume/KinlumeTypes.h>

#include "tools/wire/ByteWriter.h"

namespace kinlume::wire {
namespace {

void RigidBodyBlock(ByteWriter& out, const RigidBodyDef& body, ProtocolVersion version) {
    if (CarriesRigidBodyNames(version)) out.Str(body.name);
    out.I32(body.id).I32(body.parentId).F32(body.ox).F32(body.oy).F32(body.oz);
}

struct EntryEncoder {
    ByteWriter& out;
    ProtocolVersion version;

    void operator()(const MarkerSetDef& set) const {
        out.I32(Descriptor_MarkerSet).Str(set.name).I32(static_cast<int32_t>(set.markers.size()));
        for (const std::string& marker : set.markers) out.Str(marker);
    }
    void operator()(const RigidBodyDef& body) const {
        out.I32(Descriptor_RigidBody);
        RigidBodyBlock(out, body, version);
    }
    void operator()(const SkeletonDef& skeleton) const {
        out.I32(Descriptor_Skeleton).Str(skeleton.name).I32(skeleton.id);
        out.I32(static_cast<int32_t>(skeleton.bodies.size()));
        for (const RigidBodyDef& body : skeleton.bodies) RigidBodyBlock(out, body, version);
    }
};

}  // namespace

std::vector<uint8_t> EncodeModelDefinitions(const std::vector<ModelDef>& models, ProtocolVersion version) {
    ByteWriter out;
    out.I32(static_cast<int32_t>(models.size()));
    for (const ModelDef& model : models) std::visit(EntryEncoder{out, version}, model);
    return out.bytes();
}

}  // namespace kinlume::wire
