#include "tools/formats/FrameNames.h"

#include "tools/formats/Sanitize.h"

#include <climits>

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
    names.frames = FrameIds(names);
    return names;
}

std::string TopicLevel(std::string_view name) { return Clean(name, "/+#"); }

std::string OscPart(std::string_view name) { return Clean(name, "/#*?,[]{}"); }

namespace {

// Texts are appended piece by piece: g++ 12 misreads "_" + std::to_string(...) as an overlapping copy.
std::string IdText(ObjectKey key) { return std::to_string(key.second); }
std::string IdSuffix(ObjectKey key) { return std::string("_").append(std::to_string(key.second)); }
std::string AsIs(std::string_view name) { return std::string(name); }
std::string FrameFallback(ObjectKey key) {
    if (key.first == 0) return std::string("rigid_body_").append(std::to_string(key.second));
    return std::string("skeleton_").append(std::to_string(key.first)).append("_segment_").append(std::to_string(key.second));
}
std::string FrameSuffix(ObjectKey key) {
    return std::string("_").append(std::to_string(key.first)).append("_").append(std::to_string(key.second));
}

}  // namespace

constinit const Spelling kTopicSpelling{TopicLevel, IdText, IdSuffix};
constinit const Spelling kOscSpelling{OscPart, IdText, IdSuffix};
constinit const Spelling kFrameSpelling{AsIs, FrameFallback, FrameSuffix};

UniqueNames::UniqueNames(const std::map<ObjectKey, std::string>& names, const Spelling& spelling, std::set<std::string> reserved)
    : m_Spelling(spelling), m_Taken(std::move(reserved)) {
    // The first object that wants a name has it; the rest are given theirs
    // once every such name is known, so that none of them takes one.
    std::vector<std::pair<ObjectKey, std::string>> later;
    for (const auto& [key, name] : names) {
        std::string wanted = name.empty() ? m_Spelling.fallback(key) : m_Spelling.clean(name);
        if (m_Taken.insert(wanted).second) m_Names.emplace(key, std::move(wanted));
        else later.emplace_back(key, std::move(wanted));
    }
    for (auto& [key, wanted] : later) {
        std::string name = Free(wanted + m_Spelling.suffix(key));
        m_Taken.insert(name);
        m_Names.emplace(key, std::move(name));
    }
}

std::string UniqueNames::Free(const std::string& wanted) const {
    if (!m_Taken.count(wanted)) return wanted;
    for (int n = 2;; ++n) {
        std::string name = wanted;
        name.append("_").append(std::to_string(n));
        if (!m_Taken.count(name)) return name;
    }
}

std::string UniqueNames::For(ObjectKey key) const {
    auto found = m_Names.find(key);
    if (found != m_Names.end()) return found->second;
    // Fallbacks differ from one another by their IDs; only a defined name can take one.
    std::string fallback = m_Spelling.fallback(key);
    return m_Taken.count(fallback) ? Free(fallback + m_Spelling.suffix(key)) : fallback;
}

UniqueNames FrameIds(const FrameNames& names) {
    std::map<ObjectKey, std::string> all;
    for (const auto& [id, name] : names.bodies) all.emplace(ObjectKey{0, id}, name);
    for (const auto& [key, name] : names.segments) all.emplace(key, name);
    // "world" is the root of the transform tree.
    return UniqueNames(all, kFrameSpelling, {"world"});
}

UniqueNames UniqueLevels(const std::map<int32_t, std::string>& names, const Spelling& spelling) {
    std::map<ObjectKey, std::string> keyed;
    for (const auto& [id, name] : names) keyed.emplace(ObjectKey{0, id}, name);
    return UniqueNames(keyed, spelling);
}

UniqueNames SegmentParts(const FrameNames& names, int32_t skeleton) {
    auto owner = names.skeletons.find(skeleton);
    const std::string_view prefix = owner != names.skeletons.end() ? std::string_view(owner->second) : std::string_view();
    std::map<ObjectKey, std::string> parts;
    for (auto at = names.segments.lower_bound({skeleton, INT32_MIN}); at != names.segments.end() && at->first.first == skeleton; ++at) {
        std::string_view name = at->second;
        const size_t n = prefix.size();
        if (n > 0 && name.size() > n + 1 && name.substr(0, n) == prefix && (name[n] == '_' || name[n] == ':')) name.remove_prefix(n + 1);
        parts.emplace(at->first, std::string(name));
    }
    return UniqueNames(parts, kOscSpelling);
}

}  // namespace kinlume::tools
