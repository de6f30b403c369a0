#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "tools/platform/ErrorText.h"

namespace kinlume::tools {

// The standard socket error codes are Windows' own: the system describes them.
std::string SystemDescription(int code, const std::string&) {
    if (code <= 0) return {};
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.')) --length;
    return std::string(text, length);
}

}  // namespace kinlume::tools
