// A growable little-endian byte buffer for building wire payloads by hand,
// including malformed ones: nothing is validated, every value is appended as
// given, without padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kinlume::wire {

class ByteWriter {
public:
    ByteWriter& I32(int32_t value);
    ByteWriter& U32(uint32_t value);
    ByteWriter& U16(uint16_t value);
    ByteWriter& F32(float value);
    ByteWriter& U8(uint8_t value);
    // The text followed by its zero terminator.
    ByteWriter& Str(const std::string& text);
    ByteWriter& Raw(const void* data, size_t size);

    const std::vector<uint8_t>& bytes() const { return m_Bytes; }
    size_t size() const { return m_Bytes.size(); }

private:
    std::vector<uint8_t> m_Bytes;
};

}  // namespace kinlume::wire
