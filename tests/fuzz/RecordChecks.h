// What the fuzz targets check in the records the decoders fill: the counts
// within their capacities, every name terminated within its field, and every
// array touched up to its count (so that AddressSanitizer sees each read).
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <cstring>

#include "FuzzInput.h"
#include "net/LogChannel.h"
#include "protocol/FrameDecoder.h"

namespace kinlume::test {

// A volatile store counts as a side effect, so the compiler has to keep the array reads that feed
// the sum. The value itself is never used, which is why TouchBody and Check can overwrite each
// other's.
inline volatile float g_FrameSink;

inline void CheckLog(int, const char* text) { Require(std::strlen(text) < kinlume::LOG_LINE_SIZE); }

// With details set, the ID and size arrays are read without a null test, so a decoder that leaves
// either one null for a body with markers crashes here. Without details, only the ID array is
// read, and only if present.
inline void TouchBody(const kinlume::sRigidBodyData& body, bool details) {
    Require(body.nMarkers >= 0 && body.nMarkers <= kinlume::MAX_RIGIDBODY_MARKERS);
    float sum = 0;
    for (int m = 0; m < body.nMarkers; ++m) {
        sum += body.Markers[m][0] + body.Markers[m][2];
        if (details) sum += static_cast<float>(body.MarkerIdArray[m]) + body.MarkerSizeArray[m];
        else if (body.MarkerIdArray != nullptr) sum += static_cast<float>(body.MarkerIdArray[m]);
    }
    g_FrameSink = sum;
}

inline void Check(const kinlume::sFrameOfMocapData& frame, int result, int size, kinlume::ProtocolVersion version) {
    if (result == 1) return;
    Require(result >= 32 && result <= size + 4);
    Require(frame.nMarkerSets >= 0 && frame.nMarkerSets <= kinlume::MAX_MARKERSETS);
    Require(frame.nRigidBodies >= 0 && frame.nRigidBodies <= kinlume::MAX_RIGIDBODIES);
    Require(frame.nSkeletons >= 0 && frame.nSkeletons <= kinlume::MAX_SKELETONS);
    Require(frame.nMarkers >= 0 && frame.nMarkers <= kinlume::MAX_LABELED_MARKERS);
    const bool details = kinlume::CarriesMarkerDetails(version);
    float sum = 0;
    for (int i = 0; i < frame.nMarkerSets; ++i) {
        const kinlume::sMarkerSetData& set = frame.MarkerSets[i];
        Require(strnlen(set.MarkerSetName, sizeof set.MarkerSetName) < sizeof set.MarkerSetName);
        Require(set.nMarkers >= 0);
        for (int m = 0; m < set.nMarkers; ++m) sum += set.Markers[m][1];
    }
    for (int m = 0; m < frame.nOtherMarkers; ++m) sum += frame.OtherMarkers[m][1];
    for (int i = 0; i < frame.nRigidBodies; ++i) TouchBody(frame.RigidBodies[i], details);
    const bool skeletons = kinlume::CarriesSkeletons(version);
    for (int s = 0; skeletons && s < frame.nSkeletons; ++s) {
        Require(frame.Skeletons[s].nRigidBodies >= 0);
        for (int j = 0; j < frame.Skeletons[s].nRigidBodies; ++j) TouchBody(frame.Skeletons[s].RigidBodies[j], details);
    }
    g_FrameSink = sum;
}

inline volatile size_t g_ModelSink;

// Taking the array by reference keeps sizeof at the full field size; a pointer parameter would
// yield the size of a pointer.
inline size_t Name(const char (&name)[kinlume::MAX_NAMELENGTH]) {
    const size_t length = strnlen(name, sizeof name);
    Require(length < sizeof name);
    return length;
}

inline void Walk(const kinlume::sDataDescriptions& list) {
    Require(list.nDescriptions >= 0 && list.nDescriptions <= kinlume::MAX_DESCRIPTIONS);
    size_t sum = 0;
    for (int i = 0; i < list.nDescriptions; ++i) {
        const kinlume::sDescriptionEntry& entry = list.Descriptions[i];
        // The type tag alone selects the cast of the untyped Description pointer, so tag and
        // allocated record must agree.
        switch (entry.type) {
            case kinlume::Descriptor_MarkerSet: {
                const auto& set = *static_cast<const kinlume::sMarkerSetDescription*>(entry.Description);
                sum += Name(set.Name);
                Require(set.nMarkers >= 0);
                for (int m = 0; m < set.nMarkers; ++m) {
                    // strlen has no bound, so a missing terminator surfaces as an overread here,
                    // and the next check catches names that are terminated but too long.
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
                // An entry of any other type must carry no record.
                Require(entry.Description == nullptr);
        }
    }
    g_ModelSink = sum;
}

}  // namespace kinlume::test
