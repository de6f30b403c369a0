// Whole datagrams: the 4-byte packet header in front of a payload, and the
// ping payload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kinlume::wire {

// Header (command, payload length) followed by the payload. The length field
// is 16 bits wide: a payload above 65535 bytes gets a length field of its
// size modulo 65536 (a deliberately inconsistent datagram), but all of its
// bytes are appended.
std::vector<uint8_t> MakePacket(uint16_t command, const std::vector<uint8_t>& payload);

// The 264-byte sender-info payload: the name in a zero-filled 256-byte field
// (cut to 255 characters), then the application and protocol version bytes.
std::vector<uint8_t> MakeSenderInfo(const std::string& name, const uint8_t app[4], const uint8_t protocol[4]);

}  // namespace kinlume::wire
