#include "tools/cli/VersionText.h"

namespace kinlume::tools {

std::string VersionText(const std::vector<int32_t>& parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += '.';
        text += std::to_string(parts[i]);
    }
    return text;
}

}  // namespace kinlume::tools
