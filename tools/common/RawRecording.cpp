#include "common/RawRecording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kinlume::tools {

namespace {

void PutLE(uint8_t* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLE(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

}  // namespace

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

bool RawWriter::Write(uint64_t micros, const uint8_t* data, size_t size) {
    if (!m_File || size > RAW_MAX_DATAGRAM) return false;
    uint8_t header[12];
    PutLE(header, micros, 8);
    PutLE(header + 8, size, 4);
    if (std::fwrite(header, 1, sizeof header, m_File) != sizeof header ||
        std::fwrite(data, 1, size, m_File) != size) {
        m_Failed = true;
    }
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
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = path + " is not a regular file";
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_File = ::fdopen(fd, "rb");
    if (!m_File) {
        ::close(fd);
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    char magic[sizeof RAW_MAGIC];
    if (std::fread(magic, 1, sizeof magic, m_File) != sizeof magic || std::memcmp(magic, RAW_MAGIC, sizeof magic) != 0) {
        error = path + " is not a raw recording (bad magic)";
        Close();
        return false;
    }
    return true;
}

bool RawReader::Next(RawDatagram& datagram) {
    if (!m_File || !m_Error.empty()) return false;
    uint8_t header[12];
    size_t got = std::fread(header, 1, sizeof header, m_File);
    if (got == 0) return false;
    if (got != sizeof header) {
        m_Error = m_Path + " ends inside a datagram header";
        m_Truncated = true;
        return false;
    }
    uint64_t size = GetLE(header + 8, 4);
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
    const uint64_t time = GetLE(header, 8);
    if (m_Datagrams > 0) {
        uint64_t gap = 0;
        if (time < m_LastTime) {
            ++m_Backwards;
        } else if (time - m_LastTime > MAX_GAP_MICROS) {
            ++m_Jumped;
            gap = MAX_GAP_MICROS;
        } else {
            gap = time - m_LastTime;
        }
        m_Offset += gap;
    }
    m_LastTime = time;
    ++m_Datagrams;
    datagram.micros = m_Offset;
    return true;
}

std::string RawReader::TimeWarning() const {
    if (m_Backwards == 0 && m_Jumped == 0) return {};
    const std::string bound = std::to_string(MAX_GAP_MICROS / 1000000) + " s";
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
