// Raw recordings: the datagrams of a session exactly as they arrived, with
// their arrival times, so that kinlume-sim --replay can play them back at
// the pace they arrived.
//
// File layout (all numbers little-endian):
//   8 bytes   magic "KINRAW02"
//   then, per datagram:
//     8 bytes  arrival, UTC nanoseconds since the Unix epoch (int64)
//     8 bytes  arrival, monotonic nanoseconds (int64)
//     4 bytes  where the arrival came from (uint32, a kinlume::ArrivalSource)
//     4 bytes  datagram length in bytes (uint32, at most 65535 + 4)
//     n bytes  the datagram: 4-byte packet header and payload
// Recordings of the first layout ("KINRAW01", per datagram 8 bytes of
// microseconds since the start of the recording, then length and datagram)
// are read as well.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kinlume::tools {

inline constexpr char RAW_MAGIC[8] = {'K', 'I', 'N', 'R', 'A', 'W', '0', '2'};
inline constexpr char RAW_MAGIC_FIRST_LAYOUT[8] = {'K', 'I', 'N', 'R', 'A', 'W', '0', '1'};
inline constexpr uint32_t RAW_MAX_DATAGRAM = 65535 + 4;

struct RawDatagram {
    sFrameArrival arrival{};  // source ArrivalSource_None in a recording of the first layout
    // When it arrived, in nanoseconds after the first datagram of the file
    // (monotonic clock); in the first layout, after the start of the recording.
    // What a replay paces by. Filled by the reader.
    int64_t offsetNs = 0;
    std::vector<uint8_t> bytes;
};

// Appends one datagram's record (the layout above) to `out`.
void AppendRawRecord(std::string& out, const sFrameArrival& arrival, const uint8_t* data, size_t size);

class RawWriter {
public:
    RawWriter() = default;
    ~RawWriter();
    RawWriter(const RawWriter&) = delete;
    RawWriter& operator=(const RawWriter&) = delete;

    // Creates (truncates) the file and writes the magic; false with error set on failure.
    bool Open(const std::string& path, std::string& error);
    // Appends one datagram; false when the write failed or the datagram is too long.
    bool Write(const sFrameArrival& arrival, const uint8_t* data, size_t size);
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
