// zstd compression of MCAP chunks, where the build has libzstd
// (ZstdLibrary.cpp); a build without it (the MinGW-w64 cross-build, for
// which no libzstd is packaged) compiles ZstdUnavailable.cpp instead and
// writes uncompressed chunks only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kinlume::mcap {

// The largest window (2^23 bytes, 8 MiB) a compressed chunk may ask of the
// decompressor, which allocates it as the frame asks: the window of zstd's
// levels up to 19, and never larger than the data they compress.
inline constexpr int kZstdWindowLogMax = 23;

bool ZstdAvailable();
// `in` compressed into `out`; false with `error` set on failure.
bool ZstdCompress(const std::string& in, std::string& out, std::string& error);
// `in` (one or more zstd frames) decompressed into `out`, which must come to
// exactly `size` bytes; false with `error` set when it does not. `out` grows
// with what the data really gives, never past `size`, so a size that the
// data does not hold costs no memory.
bool ZstdDecompress(std::string_view in, size_t size, std::string& out, std::string& error);

}  // namespace kinlume::mcap
