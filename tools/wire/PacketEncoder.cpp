#include "tools/wire/PacketEncoder.h"

#include <kinlume/KinlumeTypes.h>

#include <algorithm>
#include <cstddef>

#include "protocol/PacketHeader.h"
#include "tools/wire/ByteWriter.h"

namespace kinlume::wire {

std::vector<uint8_t> MakePacket(uint16_t command, const std::vector<uint8_t>& payload) {
    uint8_t header[PACKET_HEADER_SIZE];
    WritePacketHeader({command, static_cast<uint16_t>(payload.size())}, header);
    ByteWriter out;
    out.Raw(header, sizeof header);
    out.Raw(payload.data(), payload.size());
    return out.bytes();
}

std::vector<uint8_t> MakeSenderInfo(const std::string& name, const uint8_t app[4], const uint8_t protocol[4]) {
    std::vector<uint8_t> info(sizeof(sSenderInfo), 0);
    const size_t length = std::min<size_t>(name.size(), MAX_NAMELENGTH - 1);
    std::copy_n(name.begin(), length, info.begin());
    std::copy_n(app, sizeof(sSenderInfo::AppVersion), info.begin() + offsetof(sSenderInfo, AppVersion));
    std::copy_n(protocol, sizeof(sSenderInfo::ProtocolVersion), info.begin() + offsetof(sSenderInfo, ProtocolVersion));
    return info;
}

}  // namespace kinlume::wire
