// Feeds arbitrary bytes to the model-definition decoder and walks the list it
// returns: every entry below the count, every name and marker name.
#include <cstring>

#include "FuzzInput.h"
#include "protocol/DescriptionRegistry.h"
#include "protocol/ModelDecoder.h"

namespace {

using kinlume::fuzz::Require;

volatile size_t g_Sink;

size_t Name(const char (&name)[kinlume::MAX_NAMELENGTH]) {
    const size_t length = strnlen(name, sizeof name);
    Require(length < sizeof name);
    return length;
}

void Walk(const kinlume::sDataDescriptions& list) {
    Require(list.nDescriptions >= 0 && list.nDescriptions <= kinlume::MAX_DESCRIPTIONS);
    size_t sum = 0;
    for (int i = 0; i < list.nDescriptions; ++i) {
        const kinlume::sDescriptionEntry& entry = list.Descriptions[i];
        switch (entry.type) {
            case kinlume::Descriptor_MarkerSet: {
                const auto& set = *static_cast<const kinlume::sMarkerSetDescription*>(entry.Description);
                sum += Name(set.Name);
                Require(set.nMarkers >= 0);
                for (int m = 0; m < set.nMarkers; ++m) {
                    const size_t length = std::strlen(set.MarkerNames[m]);
                    Require(length < kinlume::MAX_NAMELENGTH);
                    sum += length;
                }
                break;
            }
            case kinlume::Descriptor_RigidBody:
                sum += Name(static_cast<const kinlume::sRigidBodyDescription*>(entry.Description)->Name);
                break;
            case kinlume::Descriptor_Skeleton: {
                const auto& skeleton = *static_cast<const kinlume::sSkeletonDescription*>(entry.Description);
                sum += Name(skeleton.Name);
                Require(skeleton.nRigidBodies <= kinlume::MAX_SKELETON_RIGIDBODIES);
                for (int j = 0; j < skeleton.nRigidBodies; ++j) sum += Name(skeleton.RigidBodies[j].Name);
                break;
            }
            default:
                Require(entry.Description == nullptr);
        }
    }
    g_Sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kinlume::fuzz::FuzzInput input;
    if (!kinlume::fuzz::SplitInput(data, size, input)) return 0;
    bool truncated = false;
    const kinlume::sDataDescriptions* list =
        kinlume::UnpackModelDefinitions(input.payload.get(), input.size, input.version, &truncated);
    Require(list != nullptr);
    Walk(*list);
    // Lists are kept for the life of the process; a fuzzing run makes
    // millions of them, so drop each once it has been checked.
    kinlume::DiscardAllDescriptionLists();
    return 0;
}
