#include "tools/formats/Sanitize.h"

#include <cstdio>

namespace kinlume::tools {

std::string Sanitize(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            clean += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            clean += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            clean += escaped;
        }
    }
    return clean;
}

std::string SanitizeName(std::string_view name) {
    const size_t end = name.find_last_not_of(' ');
    return end == std::string_view::npos ? "" : Sanitize(name.substr(0, end + 1));
}

}  // namespace kinlume::tools
