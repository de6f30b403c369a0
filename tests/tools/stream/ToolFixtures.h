// What the tool tests share: the programs' paths, a temporary folder,
// a unicast simulator on a free port, a free port number, and file lines.
#pragma once

#include <netinet/in.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "tools/sim/SimOptions.h"

namespace kinlume::test {

inline const std::string kSim = KINLUME_SIM_BINARY;
inline const std::string kStream = KINLUME_STREAM_BINARY;
// A limit for runs that end by themselves; reaching it is a failure.
inline constexpr double kTimeout = 60;

// Appends one datagram record of a raw recording of the first layout
// (microseconds since the start; after RAW_MAGIC_FIRST_LAYOUT).
inline void WriteRawRecord(std::ofstream& raw, uint64_t micros, const std::vector<uint8_t>& packet) {
    uint8_t header[12];
    for (int i = 0; i < 8; ++i) header[i] = static_cast<uint8_t>(micros >> (8 * i));
    for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<uint8_t>(packet.size() >> (8 * i));
    raw.write(reinterpret_cast<const char*>(header), sizeof header);
    raw.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
}

inline std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline sim::SimOptions UnicastSim(const std::string& protocol = "2.5") {
    sim::SimOptions o;
    o.commandPort = 0;
    o.unicast = true;
    o.quiet = true;
    o.protocol[0] = static_cast<uint8_t>(protocol[0] - '0');
    o.protocol[1] = static_cast<uint8_t>(protocol[2] - '0');
    o.scene.rate = 200;
    return o;
}

// A UDP socket bound to a free loopback port; Port() names it.
class BoundSocket {
public:
    BoundSocket();
    ~BoundSocket() { Close(); }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    int Fd() const { return m_Fd; }
    uint16_t Port() const { return m_Port; }
    // Waits up to timeoutMs for a datagram; its size, or -1.
    int Receive(std::vector<uint8_t>& data, sockaddr_in& from, int timeoutMs);
    void Close();

private:
    int m_Fd = -1;
    uint16_t m_Port = 0;
};

}  // namespace kinlume::test
