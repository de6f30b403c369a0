#include "tools/formats/FrameNames.h"

#include "tools/formats/Sanitize.h"

namespace kinlume::tools {

namespace {

constexpr size_t kMaxLevel = 64;

std::string Clean(std::string_view name, std::string_view forbidden) {
    std::string out;
    for (char c : name) {
        if (out.size() == kMaxLevel) break;
        auto byte = static_cast<unsigned char>(c);
        out.push_back(byte <= 0x20 || byte >= 0x7f || forbidden.find(c) != std::string_view::npos ? '_' : c);
    }
    if (out.empty()) out.push_back('_');
    return out;
}

}  // namespace

FrameNames NamesFromModels(const KinlumeML::DataDescriptorList& models) {
    FrameNames names;
    for (const auto& model : models) {
        if (!model) continue;
        if (model->type == KinlumeML::eMarkerSetData) {
            const auto& set = static_cast<const KinlumeML::MarkerSet&>(*model);
            // Frames carry the set's name as sent, padding removed but not escaped.
            std::string key = set.Name.substr(0, set.Name.find_last_not_of(' ') + 1);
            std::vector<std::string>& list = names.setMarkers[key];
            for (int j = 0; j < set.nMarkers && j < static_cast<int>(set.MarkerNames.size()); ++j)
                list.push_back(set.MarkerNames[j] ? Sanitize(*set.MarkerNames[j]) : std::string());
        } else if (model->type == KinlumeML::eRigidbodyData) {
            const auto& b = static_cast<const KinlumeML::RigidBody&>(*model);
            names.bodies[b.ID] = SanitizeName(b.Name);
        } else if (model->type == KinlumeML::eSkeletonData) {
            const auto& skeleton = static_cast<const KinlumeML::Skeleton&>(*model);
            names.skeletons[skeleton.ID] = SanitizeName(skeleton.Name);
            for (int j = 0; j < skeleton.nRigidBodies && j < static_cast<int>(skeleton.RigidBodies.size()); ++j) {
                const auto& segment = skeleton.RigidBodies[j];
                names.segments[{skeleton.ID, segment.ID}] = SanitizeName(segment.Name);
                names.segmentParents[{skeleton.ID, segment.ID}] = segment.parentID;
            }
        }
    }
    return names;
}

std::string TopicLevel(std::string_view name) { return Clean(name, "/+#"); }

std::string OscPart(std::string_view name) { return Clean(name, "/#*?,[]{}"); }

std::map<int32_t, std::string> UniqueLevels(const std::map<int32_t, std::string>& names, std::string (*clean)(std::string_view)) {
    std::map<std::string, int> uses;
    std::map<int32_t, std::string> levels;
    for (const auto& [id, name] : names) {
        levels[id] = name.empty() ? std::to_string(id) : clean(name);
        ++uses[levels[id]];
    }
    for (auto& [id, level] : levels)
        if (uses[level] > 1) level.append("_").append(std::to_string(id));
    return levels;
}

}  // namespace kinlume::tools
