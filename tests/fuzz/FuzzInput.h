// Splits a fuzz input into the protocol version (first two bytes: major,
// minor) and a payload held in a heap block of exactly its size, so that
// AddressSanitizer reports any read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "protocol/FrameDecoder.h"

namespace kinlume::test {

struct FuzzInput {
    ProtocolVersion version;
    std::unique_ptr<unsigned char[]> payload;
    int size = 0;
};

inline bool SplitInput(const uint8_t* data, size_t size, FuzzInput& input) {
    if (size < 2 || size - 2 > 65535) return false;  // a payload length is 16 bits wide
    input.version = ProtocolVersion{data[0], data[1]};
    input.size = static_cast<int>(size - 2);
    input.payload.reset(new unsigned char[size - 2]);
    if (size > 2) std::memcpy(input.payload.get(), data + 2, size - 2);
    return true;
}

// Stops the run as a finding.
inline void Require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace kinlume::test
