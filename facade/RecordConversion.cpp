#include "facade/RecordConversion.h"

#include <algorithm>
#include <cstring>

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

void CopyPosition(Marker& marker, const kinlume::MarkerPosition& position) {
    marker.x = position[0];
    marker.y = position[1];
    marker.z = position[2];
}

void CopyRigidBodyFields(RigidBodyData& body, const kinlume::sRigidBodyData& entry) {
    body.ID = entry.ID;
    body.MeanError = entry.MeanError;
    body.x = entry.x;
    body.y = entry.y;
    body.z = entry.z;
    body.qx = entry.qx;
    body.qy = entry.qy;
    body.qz = entry.qz;
    body.qw = entry.qw;
    body.nMarkers = entry.nMarkers;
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
    target.assign(field, strnlen(field, fieldSize));
}

void ConvertFrame(const kinlume::sFrameOfMocapData& record, FrameOfMocapData& frame) {
    frame.fLatency = record.fLatency;
    frame.iFrame = record.iFrame;
    frame.nRigidBodies = record.nRigidBodies;
    frame.nMarkerSets = record.nMarkerSets;
    frame.nSkeletons = record.nSkeletons;
    frame.nOtherMarkers = record.nOtherMarkers;
    frame.nMarkers = record.nMarkers;

    // The native arrays are fixed at the same capacities as ours, or shorter;
    // clip at both.
    const int markerSets =
        std::min(Bound(record.nMarkerSets, Capacity::MarkerSets, frame.MarkerSets), kinlume::MAX_MARKERSETS);
    for (int i = 0; i < markerSets; ++i) {
        MarkerSetData& set = frame.MarkerSets[i];
        const kinlume::sMarkerSetData& entry = record.MarkerSets[i];
        set.nMarkers = entry.nMarkers;
        AssignText(set.MarkerSetName, entry.MarkerSetName, sizeof entry.MarkerSetName);
        if (entry.Markers == nullptr) continue;
        const int markers = Bound(set.nMarkers, Capacity::MarkerSetMarkers, set.Markers);
        for (int j = 0; j < markers; ++j) CopyPosition(set.Markers[j], entry.Markers[j]);
    }

    const int rigidBodies =
        std::min(Bound(record.nRigidBodies, Capacity::RigidBodies, frame.RigidBodies), kinlume::MAX_RIGIDBODIES);
    for (int i = 0; i < rigidBodies; ++i) {
        RigidBodyData& body = frame.RigidBodies[i];
        const kinlume::sRigidBodyData& entry = record.RigidBodies[i];
        CopyRigidBodyFields(body, entry);
        if (entry.Markers == nullptr) continue;
        const int markers = Bound(body.nMarkers, Capacity::RigidBodyMarkers, body.Markers);
        for (int j = 0; j < markers; ++j) {
            Marker& marker = body.Markers[j];
            CopyPosition(marker, entry.Markers[j]);
            marker.ID = entry.MarkerIdArray != nullptr ? entry.MarkerIdArray[j] : -1;
            marker.size = entry.MarkerSizeArray != nullptr ? entry.MarkerSizeArray[j] : -1.0f;
        }
    }

    const int skeletons =
        std::min(Bound(record.nSkeletons, Capacity::Skeletons, frame.Skeletons), kinlume::MAX_SKELETONS);
    for (int i = 0; i < skeletons; ++i) {
        SkeletonData& skeleton = frame.Skeletons[i];
        const kinlume::sSkeletonSample& entry = record.Skeletons[i];
        skeleton.ID = entry.ID;
        skeleton.nRigidBodies = entry.nRigidBodies;
        if (entry.RigidBodies == nullptr) continue;
        const int bodies = Bound(skeleton.nRigidBodies, Capacity::SkeletonRigidBodies, skeleton.RigidBodies);
        for (int j = 0; j < bodies; ++j) {
            RigidBodyData& body = skeleton.RigidBodies[j];
            const kinlume::sRigidBodyData& source = entry.RigidBodies[j];
            CopyRigidBodyFields(body, source);
            if (source.Markers == nullptr) continue;
            const int markers = Bound(body.nMarkers, Capacity::RigidBodyMarkers, body.Markers);
            for (int k = 0; k < markers; ++k) CopyPosition(body.Markers[k], source.Markers[k]);
        }
    }

    const int labeled = std::min(Bound(record.nMarkers, Capacity::LabeledMarkers, frame.LabeledMarkers),
                                 kinlume::MAX_LABELED_MARKERS);
    for (int i = 0; i < labeled; ++i) {
        Marker& marker = frame.LabeledMarkers[i];
        const kinlume::sLabeledMarker& source = record.LabeledMarkers[i];
        marker.ID = source.ID;
        marker.x = source.x;
        marker.y = source.y;
        marker.z = source.z;
        marker.size = source.size;
    }

    if (record.OtherMarkers != nullptr) {
        const int others = Bound(record.nOtherMarkers, Capacity::OtherMarkers, frame.OtherMarkers);
        for (int i = 0; i < others; ++i) CopyPosition(frame.OtherMarkers[i], record.OtherMarkers[i]);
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
