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
    // When it arrived, in nanoseconds after the first datagram of the file,
    // checked by the reader (see RawReader): what a replay paces by.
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

// Reads a recording one datagram at a time, so that a replay holds a single
// datagram in memory whatever the size of the file. The file must be a
// regular file: a FIFO or a device is refused at once instead of blocking.
//
// A recording is a file like any other, so its times are checked as they are
// read: each datagram's time becomes an offset from the first datagram that
// never goes backwards (a time before the one before it counts as no gap) and
// never jumps more than MAX_GAP_NS (a longer gap counts as that long).
// Corrected times are counted and reported, never used unchecked.
class RawReader {
public:
    static constexpr uint64_t MAX_GAP_NS = 60ull * 1000 * 1000 * 1000;

    RawReader() = default;
    ~RawReader();
    RawReader(const RawReader&) = delete;
    RawReader& operator=(const RawReader&) = delete;

    // Opens the file and reads its magic; false with `error` set on failure.
    bool Open(const std::string& path, std::string& error);
    // The next datagram, its `offsetNs` the checked offset since the first
    // datagram. False at the end of the file or at a fault (Error()).
    bool Next(RawDatagram& datagram);
    void Close();

    // Why reading stopped early ("" at the normal end of the file).
    const std::string& Error() const { return m_Error; }
    // The fault is a file that ends inside a datagram (a recording cut short).
    bool Truncated() const { return m_Truncated; }
    uint64_t Datagrams() const { return m_Datagrams; }
    uint64_t TimesBackwards() const { return m_Backwards; }
    uint64_t TimesJumped() const { return m_Jumped; }
    // What the time checks corrected, or "" when every time was in order.
    std::string TimeWarning() const;

private:
    std::FILE* m_File = nullptr;
    std::string m_Path;
    std::string m_Error;
    bool m_Truncated = false;
    bool m_FirstLayout = false;
    uint64_t m_Datagrams = 0;
    int64_t m_LastTime = 0;      // as written in the file, in nanoseconds
    uint64_t m_Offset = 0;       // checked, since the first datagram
    uint64_t m_Backwards = 0;
    uint64_t m_Jumped = 0;
};

// Reads a whole recording (with RawReader's checked times). False with error
// set when the file cannot be read, has the wrong magic, or ends inside a
// datagram.
bool ReadRawRecording(const std::string& path, std::vector<RawDatagram>& datagrams, std::string& error);

// The same, but a file that ends inside a datagram (a recording cut short by
// a crash) yields its complete datagrams, with `warning` saying what was left out.
bool ReadRawRecording(const std::string& path, std::vector<RawDatagram>& datagrams, std::string& error,
                      std::string& warning);

}  // namespace kinlume::tools
