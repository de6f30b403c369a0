#include "tools/formats/mcap/Zstd.h"

#include <zstd.h>

namespace kinlume::mcap {

bool ZstdAvailable() { return true; }

bool ZstdCompress(const std::string& in, std::string& out, std::string& error) {
    out.resize(ZSTD_compressBound(in.size()));
    const size_t size = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
    if (ZSTD_isError(size)) {
        error = std::string("zstd compression failed: ") + ZSTD_getErrorName(size);
        return false;
    }
    out.resize(size);
    return true;
}

bool ZstdDecompress(const std::string& in, size_t size, std::string& out) {
    out.resize(size);
    const size_t got = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
    return !ZSTD_isError(got) && got == size;
}

}  // namespace kinlume::mcap
