// zstd compression of MCAP chunks, where the build has libzstd
// (ZstdLibrary.cpp); a build without it (the MinGW-w64 cross-build, for
// which no libzstd is packaged) compiles ZstdUnavailable.cpp instead and
// writes uncompressed chunks only.
#pragma once

#include <cstddef>
#include <string>

namespace kinlume::mcap {

bool ZstdAvailable();
// `in` compressed into `out`; false with `error` set on failure.
bool ZstdCompress(const std::string& in, std::string& out, std::string& error);
// `in` decompressed into exactly `size` bytes of `out`; false when it does not.
bool ZstdDecompress(const std::string& in, size_t size, std::string& out);

}  // namespace kinlume::mcap
