#include "tools/formats/RawRecording.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/platform/RegularFile.h"

namespace kinlume::tools {

namespace {

void PutLE(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t GetLE(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

}  // namespace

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

bool RawWriter::Write(const sFrameArrival& arrival, const uint8_t* data, size_t size) {
    if (!m_File || size > RAW_MAX_DATAGRAM) return false;
    std::string record;
    AppendRawRecord(record, arrival, data, size);
    if (std::fwrite(record.data(), 1, record.size(), m_File) != record.size()) m_Failed = true;
    return !m_Failed;
}

bool RawWriter::Close() {
    if (!m_File) return !m_Failed;
    if (std::fclose(m_File) != 0) m_Failed = true;
    m_File = nullptr;
    return !m_Failed;
}

RawReader::~RawReader() { Close(); }

void RawReader::Close() {
    if (m_File) std::fclose(m_File);
    m_File = nullptr;
}

bool RawReader::Open(const std::string& path, std::string& error) {
    Close();
    m_Path = path;
    m_Error.clear();
    m_Truncated = false;
    m_Datagrams = m_LastTime = m_Offset = m_Backwards = m_Jumped = 0;
    m_File = OpenRegularFile(path, error);
    if (!m_File) return false;
    char magic[sizeof RAW_MAGIC];
    const bool read = std::fread(magic, 1, sizeof magic, m_File) == sizeof magic;
    m_FirstLayout = read && std::memcmp(magic, RAW_MAGIC_FIRST_LAYOUT, sizeof magic) == 0;
    if (!read || (!m_FirstLayout && std::memcmp(magic, RAW_MAGIC, sizeof magic) != 0)) {
        error = path + " is not a raw recording (bad magic)";
        Close();
        return false;
    }
    return true;
}

bool RawReader::Next(RawDatagram& datagram) {
    if (!m_File || !m_Error.empty()) return false;
    // The first layout's header: microseconds and length; the current one:
    // two arrival times, the source and the length.
    const size_t headerSize = m_FirstLayout ? 12 : 24;
    uint8_t header[24];
    size_t got = std::fread(header, 1, headerSize, m_File);
    if (got == 0) return false;
    if (got != headerSize) {
        m_Error = m_Path + " ends inside a datagram header";
        m_Truncated = true;
        return false;
    }
    uint64_t size = GetLE(header + headerSize - 4, 4);
    if (size > RAW_MAX_DATAGRAM) {
        m_Error = m_Path + " holds a datagram of " + std::to_string(size) + " bytes";
        return false;
    }
    datagram.bytes.resize(size);
    if (std::fread(datagram.bytes.data(), 1, size, m_File) != size) {
        m_Error = m_Path + " ends inside a datagram";
        m_Truncated = true;
        return false;
    }
    int64_t time = 0;
    datagram.arrival = {};
    if (m_FirstLayout) {
        // Microseconds far beyond any session cannot overflow the nanoseconds.
        time = static_cast<int64_t>(std::min<uint64_t>(GetLE(header, 8), 1ull << 50) * 1000);
    } else {
        datagram.arrival.utcNs = static_cast<int64_t>(GetLE(header, 8));
        datagram.arrival.monotonicNs = static_cast<int64_t>(GetLE(header + 8, 8));
        datagram.arrival.source = static_cast<int32_t>(GetLE(header + 16, 4));
        time = datagram.arrival.monotonicNs;
    }
    if (m_Datagrams > 0) {
        uint64_t gap = 0;
        // Differences of unsigned values: any two times of the file, however damaged, compare without overflow.
        if (time < m_LastTime) {
            ++m_Backwards;
        } else if (static_cast<uint64_t>(time) - static_cast<uint64_t>(m_LastTime) > MAX_GAP_NS) {
            ++m_Jumped;
            gap = MAX_GAP_NS;
        } else {
            gap = static_cast<uint64_t>(time) - static_cast<uint64_t>(m_LastTime);
        }
        m_Offset += gap;
    }
    m_LastTime = time;
    ++m_Datagrams;
    datagram.offsetNs = static_cast<int64_t>(std::min<uint64_t>(m_Offset, INT64_MAX));
    return true;
}

std::string RawReader::TimeWarning() const {
    if (m_Backwards == 0 && m_Jumped == 0) return {};
    const std::string bound = std::to_string(MAX_GAP_NS / 1000000000) + " s";
    std::string text = m_Path + ": datagrams whose time";
    if (m_Backwards > 0) text += " went backwards: " + std::to_string(m_Backwards) + " (played without a gap)";
    if (m_Backwards > 0 && m_Jumped > 0) text += "; whose time";
    if (m_Jumped > 0) text += " jumped more than " + bound + " ahead: " + std::to_string(m_Jumped) + " (played " + bound + " later)";
    return text;
}

namespace {

bool Read(const std::string& path, std::vector<RawDatagram>& datagrams, std::string& error, bool& truncated) {
    truncated = false;
    datagrams.clear();
    RawReader reader;
    if (!reader.Open(path, error)) return false;
    for (RawDatagram datagram; reader.Next(datagram);) datagrams.push_back(std::move(datagram));
    truncated = reader.Truncated();
    error = reader.Error();
    return error.empty();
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
    if (!truncated) {
        datagrams.clear();
        return false;
    }
    warning = error + "; playing the " + std::to_string(datagrams.size()) + " complete datagrams before it";
    error.clear();
    return true;
}

}  // namespace kinlume::tools
