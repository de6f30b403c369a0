// The 4-byte header in front of every datagram's payload: the message type
// and the payload length, each a little-endian 16-bit number. Read and
// written here byte by byte, for code that holds a datagram as bytes rather
// than in an sMessagePacket.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kinlume {

struct PacketHeader {
    uint16_t command = 0;       // a MessageType value, or whatever the sender put there
    uint16_t payloadBytes = 0;  // as declared: not checked against the datagram's length
};

// The header of a datagram of `size` bytes; nothing when it is shorter than a header.
inline std::optional<PacketHeader> ReadPacketHeader(const uint8_t* datagram, size_t size) {
    if (datagram == nullptr || size < static_cast<size_t>(PACKET_HEADER_SIZE)) return std::nullopt;
    return PacketHeader{static_cast<uint16_t>(datagram[0] | datagram[1] << 8),
                        static_cast<uint16_t>(datagram[2] | datagram[3] << 8)};
}

// The message type of a datagram, or -1 when it is shorter than a header.
inline int PacketCommand(const uint8_t* datagram, size_t size) {
    const std::optional<PacketHeader> header = ReadPacketHeader(datagram, size);
    return header ? header->command : -1;
}

inline void WritePacketHeader(PacketHeader header, uint8_t out[PACKET_HEADER_SIZE]) {
    out[0] = static_cast<uint8_t>(header.command & 0xFF);
    out[1] = static_cast<uint8_t>(header.command >> 8);
    out[2] = static_cast<uint8_t>(header.payloadBytes & 0xFF);
    out[3] = static_cast<uint8_t>(header.payloadBytes >> 8);
}

}  // namespace kinlume
