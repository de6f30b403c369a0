/*
 * Converts the native server and model records into JSON and into name tables keyed by ID.
 * ModelsJson and NamesOf both walk the descriptions through ForEach, which bounds the count, and
 * pick the record's struct by its type tag. Names from fixed-size arrays pass through Text, which
 * bounds the read before cleaning.
 */
#include "tools/bridge/ServerJson.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "tools/common/VersionText.h"
#include "tools/view/JsonMessages.h"

namespace kinlume::bridge {

namespace {

using nlohmann::json;

// strnlen stops at the array's end, so a name that fills its field without a terminator is not
// read beyond it.
std::string Text(const char* text, size_t capacity) { return view::CleanText(std::string_view(text, strnlen(text, capacity))); }

json RigidBodyJson(const sRigidBodyDescription& b) {
    // Pairs that each begin with a string become a JSON object; the three plain numbers of the
    // offset become an array.
    return {{"name", Text(b.Name, sizeof b.Name)},
            {"id", b.ID},
            {"parent", b.parentID},
            {"offset", {b.offsetx, b.offsety, b.offsetz}}};
}

template <class Visit>
void ForEach(const sDataDescriptions* models, Visit visit) {
    if (!models) return;
    // The count comes from the record: -1 visits nothing, and a count above MAX_DESCRIPTIONS stops
    // at the end of the array.
    const int count = std::clamp(models->nDescriptions, 0, MAX_DESCRIPTIONS);
    for (int i = 0; i < count; ++i) visit(models->Descriptions[i]);
}

}  // namespace

json ServerDescriptionJson(const sServerDescription& d) {
    const uint8_t* a = d.HostComputerAddress;
    return {{"name", Text(d.HostApp, sizeof d.HostApp)},
            {"version", tools::VersionText(std::vector<int32_t>(d.HostAppVersion, d.HostAppVersion + 4))},
            {"protocol", tools::VersionText(std::vector<int32_t>(d.KinlumeVersion, d.KinlumeVersion + 4))},
            {"address", std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3])},
            {"host", Text(d.HostComputerName, sizeof d.HostComputerName)}};
}

json ModelsJson(const sDataDescriptions* models) {
    json list = json::array();
    ForEach(models, [&](const sDescriptionEntry& entry) {
        if (entry.type == Descriptor_MarkerSet && entry.Description) {
            const auto& set = *static_cast<const sMarkerSetDescription*>(entry.Description);
            // A null entry is listed as an empty string, so the later markers keep their
            // positions. A null array or a negative count gives an empty list.
            json names = json::array();
            for (int i = 0; set.MarkerNames && i < std::max(set.nMarkers, 0); ++i)
                names.push_back(set.MarkerNames[i] ? view::CleanText(set.MarkerNames[i]) : "");
            list.push_back({{"kind", "markerset"}, {"name", Text(set.Name, sizeof set.Name)}, {"markers", names}});
        } else if (entry.type == Descriptor_RigidBody && entry.Description) {
            json body = RigidBodyJson(*static_cast<const sRigidBodyDescription*>(entry.Description));
            body["kind"] = "rigidbody";
            list.push_back(body);
        } else if (entry.type == Descriptor_Skeleton && entry.Description) {
            const auto& skeleton = *static_cast<const sSkeletonDescription*>(entry.Description);
            json segments = json::array();
            for (int i = 0; i < std::clamp(skeleton.nRigidBodies, 0, MAX_SKELETON_RIGIDBODIES); ++i)
                segments.push_back(RigidBodyJson(skeleton.RigidBodies[i]));
            list.push_back({{"kind", "skeleton"}, {"name", Text(skeleton.Name, sizeof skeleton.Name)}, {"id", skeleton.ID},
                            {"segments", segments}});
        } else {
            // A known type whose Description is null also ends up here, so the list still has one
            // element for each description visited.
            list.push_back({{"kind", "unknown"}, {"type", entry.type}});
        }
    });
    return list;
}

// Marker sets have no entry in these tables. When an ID occurs twice, the later description's name
// replaces the earlier one.
ModelNames NamesOf(const sDataDescriptions* models) {
    ModelNames names;
    ForEach(models, [&](const sDescriptionEntry& entry) {
        if (entry.type == Descriptor_RigidBody && entry.Description) {
            const auto& b = *static_cast<const sRigidBodyDescription*>(entry.Description);
            names.bodies[b.ID] = Text(b.Name, sizeof b.Name);
        } else if (entry.type == Descriptor_Skeleton && entry.Description) {
            const auto& s = *static_cast<const sSkeletonDescription*>(entry.Description);
            names.skeletons[s.ID] = Text(s.Name, sizeof s.Name);
            // Segments are keyed by skeleton and segment ID together, so equal segment IDs in two
            // skeletons do not overwrite each other.
            for (int i = 0; i < std::clamp(s.nRigidBodies, 0, MAX_SKELETON_RIGIDBODIES); ++i)
                names.segments[{s.ID, s.RigidBodies[i].ID}] = Text(s.RigidBodies[i].Name, sizeof s.RigidBodies[i].Name);
        }
    });
    return names;
}

}  // namespace kinlume::bridge
