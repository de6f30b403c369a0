/*
 * Cleans names byte by byte for use in topics and addresses, and adds the ID where cleaned names
 * coincide. TopicLevel and OscPart differ only in the characters they forbid, and either can be
 * passed to UniqueLevels.
 */
#include "tools/bridge/Names.h"

#include <set>

namespace kinlume::bridge {

namespace {

constexpr size_t kMaxLevel = 64;

std::string Clean(std::string_view name, std::string_view forbidden) {
    std::string out;
    for (char c : name) {
        if (out.size() == kMaxLevel) break;
        auto byte = static_cast<unsigned char>(c);
        // Works on bytes, not characters: "Hand/1" becomes "Hand_1", and a two-byte UTF-8 letter
        // becomes "__".
        out.push_back(byte <= 0x20 || byte >= 0x7f || forbidden.find(c) != std::string_view::npos ? '_' : c);
    }
    if (out.empty()) out.push_back('_');
    return out;
}

}  // namespace

std::string TopicLevel(std::string_view name) { return Clean(name, "/+#"); }

std::string OscPart(std::string_view name) { return Clean(name, "/#*?,[]{}"); }

std::map<int32_t, std::string> UniqueLevels(const std::map<int32_t, std::string>& names, std::string (*clean)(std::string_view)) {
    std::map<std::string, int> uses;
    std::map<int32_t, std::string> levels;
    for (const auto& [id, name] : names) {
        levels[id] = name.empty() ? std::to_string(id) : clean(name);
        ++uses[levels[id]];
    }
    // A second pass, because a clash is known only after all names are counted: IDs 3 and 8, both
    // "Box", become "Box_3" and "Box_8".
    for (auto& [id, level] : levels)
        // Appended piece by piece: g++ 12's release build misreads `"_" + std::to_string(..)` as an overlapping copy.
        if (uses[level] > 1) level.append("_").append(std::to_string(id));
    return levels;
}

}  // namespace kinlume::bridge
