/*
 * Converts the native client's C structures into KinlumeML objects that own their strings. One
 * ToObjects handles the server description, the other walks the model definitions and turns each
 * supported entry into a shared object, in the order received. Counts are clamped before they are
 * stored or used as loop limits, so the stored count matches what the loops covered.
 */
#include "tools/bridge/NativeModels.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kinlume::bridge {

namespace {

// Stops at the first zero or at the capacity, so a name that fills its array needs no terminator.
std::string Text(const char* text, size_t capacity) { return std::string(text, strnlen(text, capacity)); }

KinlumeML::RigidBody Body(const sRigidBodyDescription& d) {
    KinlumeML::RigidBody body;
    body.type = KinlumeML::eRigidbodyData;
    body.Name = Text(d.Name, sizeof d.Name);
    body.ID = d.ID;
    body.parentID = d.parentID;
    body.offsetx = d.offsetx;
    body.offsety = d.offsety;
    body.offsetz = d.offsetz;
    return body;
}

}  // namespace

KinlumeML::ServerDescription ToObjects(const sServerDescription& d) {
    KinlumeML::ServerDescription out;
    out.HostPresent = d.HostPresent != 0;
    out.HostComputerName = Text(d.HostComputerName, sizeof d.HostComputerName);
    // Four raw bytes, not text: they are copied by length because a zero is a valid part of an
    // address or a version.
    out.HostComputerAddress.assign(d.HostComputerAddress, d.HostComputerAddress + 4);
    out.HostApp = Text(d.HostApp, sizeof d.HostApp);
    out.HostAppVersion.assign(d.HostAppVersion, d.HostAppVersion + 4);
    out.KinlumeVersion.assign(d.KinlumeVersion, d.KinlumeVersion + 4);
    return out;
}

KinlumeML::DataDescriptorList ToObjects(const sDataDescriptions* models) {
    KinlumeML::DataDescriptorList list;
    if (!models) return list;
    const int count = std::clamp(models->nDescriptions, 0, MAX_DESCRIPTIONS);
    for (int i = 0; i < count; ++i) {
        const sDescriptionEntry& entry = models->Descriptions[i];
        if (!entry.Description) continue;
        // The type decides which structure the untyped pointer is cast to, so each branch must use
        // the structure of its own type.
        if (entry.type == Descriptor_MarkerSet) {
            const auto& d = *static_cast<const sMarkerSetDescription*>(entry.Description);
            auto set = std::make_shared<KinlumeML::MarkerSet>();
            set->type = KinlumeML::eMarkerSetData;
            set->Name = Text(d.Name, sizeof d.Name);
            // Limited by the size of the target's name array, since the loop below writes into it
            // by index.
            set->nMarkers = std::clamp(d.nMarkers, 0, static_cast<int>(set->MarkerNames.size()));
            // Without a name table the count is kept and the names stay unset. A single null name
            // is skipped in place, so the names after it keep their marker's index.
            for (int j = 0; d.MarkerNames && j < set->nMarkers; ++j)
                if (d.MarkerNames[j]) set->MarkerNames[static_cast<size_t>(j)] = Text(d.MarkerNames[j], MAX_NAMELENGTH);
            list.push_back(set);
        } else if (entry.type == Descriptor_RigidBody) {
            list.push_back(std::make_shared<KinlumeML::RigidBody>(Body(*static_cast<const sRigidBodyDescription*>(entry.Description))));
        } else if (entry.type == Descriptor_Skeleton) {
            const auto& d = *static_cast<const sSkeletonDescription*>(entry.Description);
            auto skeleton = std::make_shared<KinlumeML::Skeleton>();
            skeleton->type = KinlumeML::eSkeletonData;
            skeleton->Name = Text(d.Name, sizeof d.Name);
            skeleton->ID = d.ID;
            // The index runs over the source and the target array alike, so the smaller of the two
            // sizes is the limit.
            skeleton->nRigidBodies = std::clamp(d.nRigidBodies, 0, std::min(MAX_SKELETON_RIGIDBODIES, static_cast<int>(skeleton->RigidBodies.size())));
            for (int j = 0; j < skeleton->nRigidBodies; ++j) skeleton->RigidBodies[static_cast<size_t>(j)] = Body(d.RigidBodies[j]);
            list.push_back(skeleton);
        }
    }
    return list;
}

}  // namespace kinlume::bridge
