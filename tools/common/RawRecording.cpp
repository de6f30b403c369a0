#include "common/RawRecording.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace kinlume::tools {

namespace {

// Lowest byte first, whatever the machine's own order: PutLE(out, 0x0102, 4) appends 02 01 00 00.
void PutLE(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t GetLE(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

}  // namespace

// Puts a 24-byte header before the data. `size` is not checked here, so callers keep it within
// RAW_MAX_DATAGRAM; Next refuses more.
void AppendRawRecord(std::string& out, const sFrameArrival& arrival, const uint8_t* data, size_t size) {
    PutLE(out, static_cast<uint64_t>(arrival.utcNs), 8);
    PutLE(out, static_cast<uint64_t>(arrival.monotonicNs), 8);
    PutLE(out, static_cast<uint32_t>(arrival.source), 4);
    PutLE(out, size, 4);
    out.append(reinterpret_cast<const char*>(data), size);
}

RawWriter::~RawWriter() { Close(); }

bool RawWriter::Open(const std::string& path, std::string& error) {
    Close();
    m_File = std::fopen(path.c_str(), "wb");
    if (!m_File) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    m_Failed = std::fwrite(RAW_MAGIC, 1, sizeof RAW_MAGIC, m_File) != sizeof RAW_MAGIC;
    if (m_Failed) error = "cannot write " + path;
    return !m_Failed;
}

// A datagram over the limit is refused without setting m_Failed, so later ones can still be
// written. A short write sets it, and Close then reports it too.
bool RawWriter::Write(const sFrameArrival& arrival, const uint8_t* data, size_t size) {
    if (!m_File || size > RAW_MAX_DATAGRAM) return false;
    std::string record;
    AppendRawRecord(record, arrival, data, size);
    if (std::fwrite(record.data(), 1, record.size(), m_File) != record.size()) m_Failed = true;
    return !m_Failed;
}

bool RawWriter::Close() {
    if (!m_File) return !m_Failed;
    // fclose writes out what stdio still buffers, so a full disk may show only here.
    if (std::fclose(m_File) != 0) m_Failed = true;
    m_File = nullptr;
    return !m_Failed;
}

namespace {

bool Read(const std::string& path, std::vector<RawDatagram>& datagrams, std::string& error, bool& truncated) {
    truncated = false;
    datagrams.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    char magic[sizeof RAW_MAGIC];
    const bool read = std::fread(magic, 1, sizeof magic, file) == sizeof magic;
    const bool first = read && std::memcmp(magic, RAW_MAGIC_FIRST_LAYOUT, sizeof magic) == 0;
    if (!read || (!first && std::memcmp(magic, RAW_MAGIC, sizeof magic) != 0)) {
        error = path + " is not a raw recording (bad magic)";
        ok = false;
    }
    // The first layout's header: microseconds and length; the current one:
    // two arrival times, the source and the length.
    const size_t headerSize = first ? 12 : 24;
    int64_t firstArrival = 0;
    while (ok) {
        uint8_t header[24];
        size_t got = std::fread(header, 1, headerSize, file);
        if (got == 0) break;
        if (got != headerSize) {
            error = path + " ends inside a datagram header";
            ok = false;
            truncated = true;
            break;
        }
        RawDatagram datagram;
        if (first) {
            // Microseconds far beyond any session cannot overflow the nanoseconds.
            datagram.offsetNs = static_cast<int64_t>(std::min<uint64_t>(GetLE(header, 8), 1ull << 50) * 1000);
        } else {
            datagram.arrival.utcNs = static_cast<int64_t>(GetLE(header, 8));
            datagram.arrival.monotonicNs = static_cast<int64_t>(GetLE(header + 8, 8));
            datagram.arrival.source = static_cast<int32_t>(GetLE(header + 16, 4));
            if (datagrams.empty()) firstArrival = datagram.arrival.monotonicNs;
            // A time before the first datagram's (a file that was edited) plays at once.
            datagram.offsetNs = datagram.arrival.monotonicNs > firstArrival
                                    ? static_cast<int64_t>(static_cast<uint64_t>(datagram.arrival.monotonicNs) -
                                                           static_cast<uint64_t>(firstArrival))
                                    : 0;
        }
        uint64_t size = GetLE(header + headerSize - 4, 4);
        if (size > RAW_MAX_DATAGRAM) {
            error = path + " holds a datagram of " + std::to_string(size) + " bytes";
            ok = false;
            break;
        }
        datagram.bytes.resize(size);
        if (std::fread(datagram.bytes.data(), 1, size, file) != size) {
            error = path + " ends inside a datagram";
            ok = false;
            truncated = true;
            break;
        }
        datagrams.push_back(std::move(datagram));
    }
    std::fclose(file);
    return ok;
}

}  // namespace

bool ReadRawRecording(const std::string& path, std::vector<RawDatagram>& datagrams, std::string& error) {
    bool truncated = false;
    bool ok = Read(path, datagrams, error, truncated);
    if (!ok) datagrams.clear();
    return ok;
}

bool ReadRawRecording(const std::string& path, std::vector<RawDatagram>& datagrams, std::string& error,
                      std::string& warning) {
    bool truncated = false;
    warning.clear();
    if (Read(path, datagrams, error, truncated)) return true;
    // Only a cut file is accepted: a failed Open or an overlong datagram still fails with an empty
    // vector. A cut inside the fourth datagram yields three and a warning.
    if (!truncated) {
        datagrams.clear();
        return false;
    }
    warning = error + "; playing the " + std::to_string(datagrams.size()) + " complete datagrams before it";
    error.clear();
    return true;
}

}  // namespace kinlume::tools
