#include "tools/formats/mcap/Zstd.h"

namespace kinlume::mcap {

bool ZstdAvailable() { return false; }

bool ZstdCompress(const std::string&, std::string&, std::string& error) {
    error = "this build of Kinlume has no zstd compression";
    return false;
}

bool ZstdDecompress(std::string_view, size_t, std::string&, std::string& error) {
    error = "this build of Kinlume has no zstd decompression";
    return false;
}

}  // namespace kinlume::mcap
