#include <cstring>

#include "tools/platform/ErrorText.h"

namespace kinlume::tools {

// errno has the socket errors under the names without "WSA".
std::string SystemDescription(int code, const std::string& name) {
    if (name.rfind("WSAE", 0) == 0) {
        std::string wanted = name.substr(3);
        for (int e = 1; e < 256; ++e) {
            const char* candidate = strerrorname_np(e);
            if (candidate && wanted == candidate) return std::strerror(e);
        }
        return {};
    }
    if (code > 0 && code < 256 && strerrorname_np(code) != nullptr) return std::strerror(code);
    return {};
}


}  // namespace kinlume::tools
