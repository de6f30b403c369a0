#include "common/RawRecording.h"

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
    if (std::fread(magic, 1, sizeof magic, file) != sizeof magic ||
        std::memcmp(magic, RAW_MAGIC, sizeof magic) != 0) {
        error = path + " is not a raw recording (bad magic)";
        ok = false;
    }
    while (ok) {
        uint8_t header[12];
        size_t got = std::fread(header, 1, sizeof header, file);
        if (got == 0) break;
        if (got != sizeof header) {
            error = path + " ends inside a datagram header";
            ok = false;
            truncated = true;
            break;
        }
        RawDatagram datagram;
        datagram.micros = GetLE(header, 8);
        uint64_t size = GetLE(header + 8, 4);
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
    if (!truncated) {
        datagrams.clear();
        return false;
    }
    warning = error + "; playing the " + std::to_string(datagrams.size()) + " complete datagrams before it";
    error.clear();
    return true;
}

}  // namespace kinlume::tools
