// Raw recordings: the datagrams of a session exactly as they arrived, with
// their arrival times, so that kinlume-sim --replay can play them back.
//
// File layout (all numbers little-endian):
//   8 bytes   magic "KINRAW01"
//   then, per datagram:
//     8 bytes  microseconds since the start of the recording (uint64)
//     4 bytes  datagram length in bytes (uint32, at most 65535 + 4)
//     n bytes  the datagram: 4-byte packet header and payload
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kinlume::tools {

inline constexpr char RAW_MAGIC[8] = {'K', 'I', 'N', 'R', 'A', 'W', '0', '1'};
inline constexpr uint32_t RAW_MAX_DATAGRAM = 65535 + 4;

struct RawDatagram {
    uint64_t micros = 0;
    std::vector<uint8_t> bytes;
};

class RawWriter {
public:
    RawWriter() = default;
    ~RawWriter();
    RawWriter(const RawWriter&) = delete;
    RawWriter& operator=(const RawWriter&) = delete;

    // Creates (truncates) the file and writes the magic; false with error set on failure.
    bool Open(const std::string& path, std::string& error);
    // Appends one datagram; false when the write failed or the datagram is too long.
    bool Write(uint64_t micros, const uint8_t* data, size_t size);
    // Flushes and closes; false when a buffered write failed.
    bool Close();
    bool IsOpen() const { return m_File != nullptr; }

private:
    std::FILE* m_File = nullptr;
    bool m_Failed = false;
};

// Reads a whole recording. False with error set when the file cannot be read,
// has the wrong magic, or ends inside a datagram.
bool ReadRawRecording(const std::string& path, std::vector<RawDatagram>& datagrams, std::string& error);

// The same, but a file that ends inside a datagram (a recording cut short by
// a crash) yields its complete datagrams, with `warning` saying what was left out.
bool ReadRawRecording(const std::string& path, std::vector<RawDatagram>& datagrams, std::string& error,
                      std::string& warning);

}  // namespace kinlume::tools
