#include "tools/platform/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kinlume::tools {

// A named pipe or a device is not a regular file to std::filesystem, and is
// refused before it is opened.
std::FILE* OpenRegularFile(const std::string& path, std::string& error) {
    std::error_code status;
    if (std::filesystem::exists(path, status) && !std::filesystem::is_regular_file(path, status)) {
        error = path + " is not a regular file";
        return nullptr;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) error = "cannot open " + path + ": " + std::strerror(errno);
    return file;
}

}  // namespace kinlume::tools
