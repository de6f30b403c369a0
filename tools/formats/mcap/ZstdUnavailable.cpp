#include "tools/formats/mcap/Zstd.h"

namespace kinlume::mcap {

bool ZstdAvailable() { return false; }

bool ZstdCompress(const std::string&, std::string&, std::string& error) {
    error = "this build of Kinlume has no zstd compression";
    return false;
}

bool ZstdDecompress(const std::string&, size_t, std::string&) { return false; }

}  // namespace kinlume::mcap
