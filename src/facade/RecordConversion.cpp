#include "facade/RecordConversion.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace KinlumeML {

namespace {

// The number of elements a copy loop may touch: the count, clipped at the
// object model's capacity and at the array actually present (the arrays are
// public and could have been resized by the application).
template <class Vector>
int Bound(int count, int capacity, const Vector& target) {
    const int present = static_cast<int>(std::min<std::size_t>(target.size(), static_cast<std::size_t>(capacity)));
    return std::clamp(count, 0, present);
}

// Where the native records and the object model lay fields out alike, a run
// of fields is copied as one block; these checks keep the layouts in step.
static_assert(std::is_trivially_copyable_v<Marker> && std::is_standard_layout_v<Marker>);
static_assert(std::is_trivially_copyable_v<RigidBodyData> && std::is_standard_layout_v<RigidBodyData>);
static_assert(offsetof(Marker, y) == offsetof(Marker, x) + sizeof(float) &&
              offsetof(Marker, z) == offsetof(Marker, y) + sizeof(float));
static_assert(sizeof(kinlume::MarkerPosition) == 3 * sizeof(float));

// A labeled marker is a Marker byte for byte: the array is one block.
static_assert(sizeof(Marker) == sizeof(kinlume::sLabeledMarker) &&
              offsetof(Marker, ID) == offsetof(kinlume::sLabeledMarker, ID) &&
              offsetof(Marker, x) == offsetof(kinlume::sLabeledMarker, x) &&
              offsetof(Marker, y) == offsetof(kinlume::sLabeledMarker, y) &&
              offsetof(Marker, z) == offsetof(kinlume::sLabeledMarker, z) &&
              offsetof(Marker, size) == offsetof(kinlume::sLabeledMarker, size));

// A rigid body's ID, position, orientation and marker count: one block.
constexpr std::size_t kRigidBodyHeadBytes = offsetof(RigidBodyData, nMarkers) + sizeof(int32_t);
static_assert(offsetof(RigidBodyData, ID) == 0 && offsetof(kinlume::sRigidBodyData, ID) == 0 &&
              offsetof(RigidBodyData, x) == offsetof(kinlume::sRigidBodyData, x) &&
              offsetof(RigidBodyData, y) == offsetof(kinlume::sRigidBodyData, y) &&
              offsetof(RigidBodyData, z) == offsetof(kinlume::sRigidBodyData, z) &&
              offsetof(RigidBodyData, qx) == offsetof(kinlume::sRigidBodyData, qx) &&
              offsetof(RigidBodyData, qy) == offsetof(kinlume::sRigidBodyData, qy) &&
              offsetof(RigidBodyData, qz) == offsetof(kinlume::sRigidBodyData, qz) &&
              offsetof(RigidBodyData, qw) == offsetof(kinlume::sRigidBodyData, qw) &&
              offsetof(RigidBodyData, nMarkers) == offsetof(kinlume::sRigidBodyData, nMarkers) &&
              offsetof(RigidBodyData, nMarkers) + sizeof(int32_t) <= offsetof(RigidBodyData, Markers));

// x, y and z of markers [0, count); ID and size are left as they are.
void CopyPositions(Marker* markers, const kinlume::MarkerPosition* positions, int count) {
    // Four markers per turn halve the loop's own share of the work.
#pragma GCC unroll 4
    for (int j = 0; j < count; ++j) std::memcpy(&markers[j].x, positions[j], sizeof(kinlume::MarkerPosition));
}

void CopyRigidBodyFields(RigidBodyData& body, const kinlume::sRigidBodyData& entry) {
    // The object model's classes have constructors of their own, hence not
    // trivial; the copied fields are plain and laid out as checked above.
    std::memcpy(static_cast<void*>(&body), &entry, kRigidBodyHeadBytes);
    body.MeanError = entry.MeanError;
}

// Positions plus ID and size of a frame rigid body's markers; an ID or size
// array the server did not send gives -1 and -1.0. Branch-free inside.
template <bool HasIds, bool HasSizes>
void CopyBodyMarkers(Marker* markers, const kinlume::sRigidBodyData& entry, int count) {
    // Locals: the block copies below may alias anything, so the compiler
    // would reload the record's array pointers after each of them.
    const kinlume::MarkerPosition* const positions = entry.Markers;
    const int32_t* const ids = entry.MarkerIdArray;
    const float* const sizes = entry.MarkerSizeArray;
#pragma GCC unroll 2
    for (int j = 0; j < count; ++j) {
        Marker& marker = markers[j];
        std::memcpy(&marker.x, positions[j], sizeof(kinlume::MarkerPosition));
        if constexpr (HasIds) {
            marker.ID = ids[j];
        } else {
            marker.ID = -1;
        }
        if constexpr (HasSizes) {
            marker.size = sizes[j];
        } else {
            marker.size = -1.0f;
        }
    }
}

void CopyBodyMarkers(Marker* markers, const kinlume::sRigidBodyData& entry, int count) {
    const bool ids = entry.MarkerIdArray != nullptr;
    const bool sizes = entry.MarkerSizeArray != nullptr;
    if (ids && sizes) {
        CopyBodyMarkers<true, true>(markers, entry, count);
    } else if (ids) {
        CopyBodyMarkers<true, false>(markers, entry, count);
    } else if (sizes) {
        CopyBodyMarkers<false, true>(markers, entry, count);
    } else {
        CopyBodyMarkers<false, false>(markers, entry, count);
    }
}

void CopyRigidBodyDescription(RigidBody& body, const kinlume::sRigidBodyDescription& description) {
    body.type = eRigidbodyData;
    body.ID = description.ID;
    AssignText(body.Name, description.Name, sizeof description.Name);
    body.offsetx = description.offsetx;
    body.offsety = description.offsety;
    body.offsetz = description.offsetz;
    body.parentID = description.parentID;
}

}  // namespace

void AssignText(std::string& target, const char* field, std::size_t fieldSize) {
    if (field == nullptr) {
        target.clear();
        return;
    }
    const std::size_t length = strnlen(field, fieldSize);
    // Names rarely change from frame to frame: reading is cheaper than writing.
    if (target.size() == length && std::memcmp(target.data(), field, length) == 0) return;
    target.assign(field, length);
}

void ConvertFrame(const kinlume::sFrameOfMocapData& record, FrameOfMocapData& frame) {
    frame.fLatency = record.fLatency;
    frame.iFrame = record.iFrame;
    frame.Timecode = record.PackedTimecode;
    frame.Subframe = record.Subframe;
    frame.nRigidBodies = record.nRigidBodies;
    frame.nMarkerSets = record.nMarkerSets;
    frame.nSkeletons = record.nSkeletons;
    frame.nOtherMarkers = record.nOtherMarkers;
    frame.nMarkers = record.nMarkers;

    // The native arrays are fixed at the same capacities as ours, or shorter;
    // clip at both.
    const int markerSets =
        std::min(Bound(record.nMarkerSets, Capacity::MarkerSets, frame.MarkerSets), kinlume::MAX_MARKERSETS);
    MarkerSetData* const sets = frame.MarkerSets.data();
    for (int i = 0; i < markerSets; ++i) {
        MarkerSetData& set = sets[i];
        const kinlume::sMarkerSetData& entry = record.MarkerSets[i];
        set.nMarkers = entry.nMarkers;
        AssignText(set.MarkerSetName, entry.MarkerSetName, sizeof entry.MarkerSetName);
        if (entry.Markers == nullptr) continue;
        CopyPositions(set.Markers.data(), entry.Markers, Bound(set.nMarkers, Capacity::MarkerSetMarkers, set.Markers));
    }

    const int rigidBodies =
        std::min(Bound(record.nRigidBodies, Capacity::RigidBodies, frame.RigidBodies), kinlume::MAX_RIGIDBODIES);
    RigidBodyData* const bodies = frame.RigidBodies.data();
    for (int i = 0; i < rigidBodies; ++i) {
        RigidBodyData& body = bodies[i];
        const kinlume::sRigidBodyData& entry = record.RigidBodies[i];
        CopyRigidBodyFields(body, entry);
        if (entry.Markers == nullptr) continue;
        CopyBodyMarkers(body.Markers.data(), entry, Bound(body.nMarkers, Capacity::RigidBodyMarkers, body.Markers));
    }

    const int skeletons =
        std::min(Bound(record.nSkeletons, Capacity::Skeletons, frame.Skeletons), kinlume::MAX_SKELETONS);
    SkeletonData* const skeletonData = frame.Skeletons.data();
    for (int i = 0; i < skeletons; ++i) {
        SkeletonData& skeleton = skeletonData[i];
        const kinlume::sSkeletonSample& entry = record.Skeletons[i];
        skeleton.ID = entry.ID;
        skeleton.nRigidBodies = entry.nRigidBodies;
        if (entry.RigidBodies == nullptr) continue;
        const int count = Bound(skeleton.nRigidBodies, Capacity::SkeletonRigidBodies, skeleton.RigidBodies);
        // In a local: every block copy would otherwise reload it.
        const kinlume::sRigidBodyData* const sources = entry.RigidBodies;
        for (int j = 0; j < count; ++j) {
            RigidBodyData& body = skeleton.RigidBodies[j];
            const kinlume::sRigidBodyData& source = sources[j];
            CopyRigidBodyFields(body, source);
            if (source.Markers == nullptr) continue;
            CopyPositions(body.Markers.data(), source.Markers,
                          Bound(body.nMarkers, Capacity::RigidBodyMarkers, body.Markers));
        }
    }

    const int labeled = std::min(Bound(record.nMarkers, Capacity::LabeledMarkers, frame.LabeledMarkers),
                                 kinlume::MAX_LABELED_MARKERS);
    if (labeled > 0) {
        std::memcpy(frame.LabeledMarkers.data(), record.LabeledMarkers,
                    static_cast<std::size_t>(labeled) * sizeof(Marker));
    }

    if (record.OtherMarkers != nullptr) {
        CopyPositions(frame.OtherMarkers.data(), record.OtherMarkers,
                      Bound(record.nOtherMarkers, Capacity::OtherMarkers, frame.OtherMarkers));
    }
}

void ConvertServerDescription(const kinlume::sServerDescription& record, ServerDescription& desc) {
    AssignText(desc.HostApp, record.HostApp, sizeof record.HostApp);
    AssignText(desc.HostComputerName, record.HostComputerName, sizeof record.HostComputerName);
    // at(): the arrays are the caller's and public; a shortened one fails here
    // instead of being written past its end.
    for (std::size_t i = 0; i < 4; ++i) {
        desc.HostAppVersion.at(i) = record.HostAppVersion[i];
        desc.HostComputerAddress.at(i) = record.HostComputerAddress[i];
        desc.KinlumeVersion.at(i) = record.KinlumeVersion[i];
    }
    desc.HostPresent = true;
}

std::shared_ptr<DataDescriptor> ConvertDescription(const kinlume::sDescriptionEntry& entry) {
    switch (entry.type) {
        case kinlume::Descriptor_MarkerSet: {
            auto set = std::make_shared<MarkerSet>();
            set->type = eMarkerSetData;
            const auto* source = static_cast<const kinlume::sMarkerSetDescription*>(entry.Description);
            if (source == nullptr) return set;
            AssignText(set->Name, source->Name, sizeof source->Name);
            set->nMarkers = source->nMarkers;
            if (source->MarkerNames == nullptr) return set;
            const int names = Bound(set->nMarkers, Capacity::MarkerNames, set->MarkerNames);
            for (int j = 0; j < names; ++j) {
                const char* name = source->MarkerNames[j];
                if (name == nullptr) continue;  // stays absent
                set->MarkerNames[j].emplace(name, strnlen(name, kinlume::MAX_NAMELENGTH));
            }
            return set;
        }
        case kinlume::Descriptor_RigidBody: {
            auto body = std::make_shared<RigidBody>();
            body->type = eRigidbodyData;
            const auto* source = static_cast<const kinlume::sRigidBodyDescription*>(entry.Description);
            if (source != nullptr) CopyRigidBodyDescription(*body, *source);
            return body;
        }
        case kinlume::Descriptor_Skeleton: {
            auto skeleton = std::make_shared<Skeleton>();
            skeleton->type = eSkeletonData;
            const auto* source = static_cast<const kinlume::sSkeletonDescription*>(entry.Description);
            if (source == nullptr) return skeleton;
            skeleton->ID = source->ID;
            AssignText(skeleton->Name, source->Name, sizeof source->Name);
            skeleton->nRigidBodies = source->nRigidBodies;
            const int bodies = std::min(Bound(skeleton->nRigidBodies, Capacity::SkeletonRigidBodies,
                                              skeleton->RigidBodies),
                                        kinlume::MAX_SKELETON_RIGIDBODIES);
            for (int j = 0; j < bodies; ++j) CopyRigidBodyDescription(skeleton->RigidBodies[j], source->RigidBodies[j]);
            return skeleton;
        }
        default: {
            auto unknown = std::make_shared<DataDescriptor>();
            unknown->type = -1;
            return unknown;
        }
    }
}

void AppendDescriptions(const kinlume::sDataDescriptions& list,
                        std::vector<std::shared_ptr<DataDescriptor>>& out) {
    const int count = std::clamp(list.nDescriptions, 0, kinlume::MAX_DESCRIPTIONS);
    for (int i = 0; i < count; ++i) out.push_back(ConvertDescription(list.Descriptions[i]));
}

}  // namespace KinlumeML
