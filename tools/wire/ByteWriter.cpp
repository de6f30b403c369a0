/*
 * Appends values to one growing vector; each writer returns the object itself, so calls can be
 * chained in wire order. Multi-byte numbers all pass through AppendLE.
 */
#include "tools/wire/ByteWriter.h"

#include <cstring>

namespace kinlume::wire {
namespace {

// Appends the low `width` bytes of value, least significant first, so the
// result is little-endian whatever the host's byte order.
void AppendLE(std::vector<uint8_t>& out, uint32_t value, int width) {
    // For example, 0x0102 with width 2 is appended as 02 01.
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

ByteWriter& ByteWriter::I32(int32_t value) {
    AppendLE(m_Bytes, static_cast<uint32_t>(value), 4);
    return *this;
}

ByteWriter& ByteWriter::U32(uint32_t value) {
    AppendLE(m_Bytes, value, 4);
    return *this;
}

ByteWriter& ByteWriter::U16(uint16_t value) {
    AppendLE(m_Bytes, value, 2);
    return *this;
}

ByteWriter& ByteWriter::F32(float value) {
    uint32_t bits;
    // Copies the bit pattern, not the numeric value: 1.0f becomes 0x3F800000 and is sent as 00 00
    // 80 3F.
    std::memcpy(&bits, &value, sizeof bits);
    AppendLE(m_Bytes, bits, 4);
    return *this;
}

ByteWriter& ByteWriter::U8(uint8_t value) {
    m_Bytes.push_back(value);
    return *this;
}

ByteWriter& ByteWriter::Str(const std::string& text) {
    Raw(text.data(), text.size());
    m_Bytes.push_back(0);
    return *this;
}

ByteWriter& ByteWriter::Raw(const void* data, size_t size) {
    // Returns before the pointer is used, so an empty payload may come with a null one.
    if (size == 0) return *this;
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_Bytes.insert(m_Bytes.end(), bytes, bytes + size);
    return *this;
}

}  // namespace kinlume::wire
