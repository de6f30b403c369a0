// A bounded little-endian reader over a payload that arrived from the
// network. Every read checks the bytes that remain first and fails, without
// moving, instead of reading past the end; values are copied out with memcpy,
// so the payload needs no alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kinlume {

class PayloadReader {
public:
    PayloadReader(const unsigned char* data, size_t size) : m_Data(data), m_Size(data != nullptr ? size : 0) {}

    size_t consumed() const { return m_Position; }
    size_t remaining() const { return m_Size - m_Position; }
    bool CanRead(size_t bytes) const { return bytes <= remaining(); }
    const unsigned char* position() const { return m_Data + m_Position; }

    bool I32(int32_t& value) { return Bytes(&value, sizeof value); }
    bool U32(uint32_t& value) { return Bytes(&value, sizeof value); }
    bool F32(float& value) { return Bytes(&value, sizeof value); }

    // Copies the next `bytes` bytes to `out` and moves past them.
    bool Bytes(void* out, size_t bytes) {
        if (!CanRead(bytes)) return false;
        if (bytes != 0) std::memcpy(out, m_Data + m_Position, bytes);
        m_Position += bytes;
        return true;
    }

    // Moves past the next `bytes` bytes and returns where they start, or
    // null, without moving, when fewer remain: one check for a whole block
    // that the caller then copies as it pleases. `bytes` is never zero.
    const unsigned char* Take(size_t bytes) {
        if (!CanRead(bytes)) return nullptr;
        const unsigned char* block = m_Data + m_Position;
        m_Position += bytes;
        return block;
    }

    bool Skip(size_t bytes) {
        if (!CanRead(bytes)) return false;
        m_Position += bytes;
        return true;
    }

    // Length of the text at the read position, found only within the bytes
    // that remain; false when no terminating zero is among them.
    bool MeasureText(size_t& length) const {
        const void* end = remaining() != 0 ? std::memchr(position(), 0, remaining()) : nullptr;
        if (end == nullptr) return false;
        length = static_cast<size_t>(static_cast<const unsigned char*>(end) - position());
        return true;
    }

    enum class TextStatus { Ok, Unterminated, TooLong };

    // Copies the text at the read position, terminator included, into a
    // field of `capacity` bytes and moves past it. The field is written only
    // when the whole text fits; otherwise the reader does not move.
    TextStatus Text(char* field, size_t capacity, size_t* lengthOut = nullptr) {
        size_t length = 0;
        if (!MeasureText(length)) return TextStatus::Unterminated;
        if (length + 1 > capacity) return TextStatus::TooLong;
        std::memcpy(field, position(), length + 1);
        m_Position += length + 1;
        if (lengthOut != nullptr) *lengthOut = length;
        return TextStatus::Ok;
    }

private:
    const unsigned char* m_Data;
    size_t m_Size;
    size_t m_Position = 0;
};

}  // namespace kinlume
