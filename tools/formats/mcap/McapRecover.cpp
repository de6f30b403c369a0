#include "tools/formats/mcap/McapRecover.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "protocol/PayloadReader.h"
#include "tools/formats/FileSink.h"
#include "tools/formats/mcap/McapWriter.h"
#include "tools/formats/mcap/Zstd.h"

namespace kinlume::mcap {

namespace {

// The largest record or decompressed chunk taken into memory.
constexpr uint64_t kMaxRecord = uint64_t{1} << 32;

// Bounded little-endian fields of one record's content.
class Content {
public:
    explicit Content(std::string_view bytes) : m_Reader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) {}
    bool U16(uint16_t& v) { return Int(v); }
    bool U32(uint32_t& v) { return Int(v); }
    bool U64(uint64_t& v) { return Int(v); }
    bool Str(std::string& s) {
        uint32_t size = 0;
        return U32(size) && Bytes(size, s);
    }
    bool Bytes(uint64_t size, std::string& s) {
        if (size > m_Reader.remaining()) return false;
        s.assign(reinterpret_cast<const char*>(m_Reader.position()), size);
        return m_Reader.Skip(size);
    }
    bool Map(KeyValues& values) {
        std::string entries;
        if (!Str(entries)) return false;
        Content inner(entries);
        while (inner.m_Reader.remaining() > 0) {
            std::string key, value;
            if (!inner.Str(key) || !inner.Str(value)) return false;
            values[key] = value;
        }
        return true;
    }
    std::string_view Rest() const {
        return {reinterpret_cast<const char*>(m_Reader.position()), m_Reader.remaining()};
    }
    size_t Consumed() const { return m_Reader.consumed(); }

private:
    template <class T>
    bool Int(T& v) {
        unsigned char bytes[sizeof(T)];
        if (!m_Reader.Bytes(bytes, sizeof bytes)) return false;
        uint64_t value = 0;
        for (size_t k = 0; k < sizeof bytes; ++k) value |= static_cast<uint64_t>(bytes[k]) << (8 * k);
        v = static_cast<T>(value);
        return true;
    }
    PayloadReader m_Reader;
};

uint32_t Crc(std::string_view bytes) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

class Recovery {
public:
    Recovery(tools::FileSink& out, RecoverReport& report) : m_Out(out), m_Report(report) {}

    // Copies one record; false with `m_Reason` set when it does not check out.
    bool Record(uint8_t op, std::string_view content, bool inChunk);
    bool Flush(std::string& error) {
        if (!m_Writer) return true;
        if (!m_Writer->CloseChunk(error)) return false;
        m_Out.Append(m_Writer->Take());
        return m_Out.Flush();
    }
    bool Finish(std::string& error) {
        if (!m_Writer) Start("");
        if (!m_Writer->Finish(error)) return false;
        m_Out.Append(m_Writer->Take());
        return m_Out.Flush();
    }
    void Start(const std::string& library) {
        if (!m_Writer) m_Writer = std::make_unique<Writer>(library, ZstdAvailable() ? Compression::Zstd : Compression::None);
    }
    std::string m_Reason;

private:
    bool Chunk(std::string_view content);

    tools::FileSink& m_Out;
    RecoverReport& m_Report;
    std::unique_ptr<Writer> m_Writer;
    std::map<uint16_t, uint16_t> m_Schemas;   // input ID -> output ID
    std::map<uint16_t, uint16_t> m_Channels;
};

bool Recovery::Record(uint8_t op, std::string_view bytes, bool inChunk) {
    Content c(bytes);
    switch (op) {
        case kHeader: {
            std::string profile, library;
            if (!c.Str(profile) || !c.Str(library)) return (m_Reason = "a malformed header", false);
            Start(library);
            return true;
        }
        case kSchema: {
            uint16_t id = 0;
            std::string name, encoding, data;
            uint32_t size = 0;
            if (!c.U16(id) || !c.Str(name) || !c.Str(encoding) || !c.U32(size) || !c.Bytes(size, data))
                return (m_Reason = "a malformed schema", false);
            Start("");
            if (!m_Schemas.count(id)) m_Schemas[id] = m_Writer->AddSchema(name, encoding, data);
            return true;
        }
        case kChannel: {
            uint16_t id = 0, schema = 0;
            std::string topic, encoding;
            KeyValues metadata;
            if (!c.U16(id) || !c.U16(schema) || !c.Str(topic) || !c.Str(encoding) || !c.Map(metadata))
                return (m_Reason = "a malformed channel", false);
            if (schema != 0 && !m_Schemas.count(schema)) return (m_Reason = "a channel of an unknown schema", false);
            Start("");
            if (!m_Channels.count(id)) m_Channels[id] = m_Writer->AddChannel(schema == 0 ? 0 : m_Schemas[schema], topic, encoding, metadata);
            return true;
        }
        case kMessage: {
            uint16_t channel = 0;
            uint32_t sequence = 0;
            uint64_t logTime = 0, publishTime = 0;
            if (!c.U16(channel) || !c.U32(sequence) || !c.U64(logTime) || !c.U64(publishTime))
                return (m_Reason = "a malformed message", false);
            auto found = m_Channels.find(channel);
            if (found == m_Channels.end()) return (m_Reason = "a message on an unknown channel", false);
            m_Writer->AddMessage(found->second, sequence, logTime, publishTime, c.Rest());
            ++m_Report.messages;
            return true;
        }
        case kChunk:
            if (inChunk) return (m_Reason = "a chunk inside a chunk", false);
            return Chunk(bytes);
        case kMetadata: {
            std::string name;
            KeyValues values;
            if (!c.Str(name) || !c.Map(values)) return (m_Reason = "malformed metadata", false);
            Start("");
            m_Writer->AddMetadata(name, values);
            return true;
        }
        case kAttachment: {
            uint64_t logTime = 0, createTime = 0, size = 0;
            uint32_t crc = 0;
            std::string name, mediaType, data;
            if (!c.U64(logTime) || !c.U64(createTime) || !c.Str(name) || !c.Str(mediaType) || !c.U64(size) || !c.Bytes(size, data))
                return (m_Reason = "a malformed attachment", false);
            const size_t covered = c.Consumed();
            if (!c.U32(crc) || (crc != 0 && crc != Crc(bytes.substr(0, covered))))
                return (m_Reason = "an attachment whose CRC does not match", false);
            Start("");
            m_Writer->AddAttachment(name, mediaType, logTime, createTime, data);
            return true;
        }
        default:
            // Indexes and summary records are made anew; unknown records are skipped.
            return true;
    }
}

bool Recovery::Chunk(std::string_view bytes) {
    Content c(bytes);
    uint64_t start = 0, end = 0, size = 0, recordsSize = 0;
    uint32_t crc = 0;
    std::string compression, records;
    if (!c.U64(start) || !c.U64(end) || !c.U64(size) || !c.U32(crc) || !c.Str(compression) || !c.U64(recordsSize) ||
        !c.Bytes(recordsSize, records))
        return (m_Reason = "a malformed chunk", false);
    if (size > kMaxRecord) return (m_Reason = "a chunk too large to recover", false);
    std::string plain;
    if (compression.empty()) {
        plain = std::move(records);
    } else if (compression == "zstd") {
        if (!ZstdAvailable()) return (m_Reason = "a chunk compressed with zstd, which this build does not read", false);
        if (!ZstdDecompress(records, size, plain)) return (m_Reason = "a chunk that does not decompress", false);
    } else {
        return (m_Reason = "a chunk compressed with " + compression + ", which this tool does not read", false);
    }
    if (plain.size() != size || (crc != 0 && Crc(plain) != crc)) return (m_Reason = "a chunk whose CRC does not match", false);
    const uint64_t before = m_Report.messages;
    for (std::string_view rest = plain; !rest.empty();) {
        uint64_t length = 0;
        if (rest.size() < 9 || !Content(rest.substr(1)).U64(length) || length > rest.size() - 9)
            return (m_Report.messages = before, m_Reason = "a chunk with a cut record", false);
        if (!Record(static_cast<uint8_t>(rest[0]), rest.substr(9, length), true)) return (m_Report.messages = before, false);
        rest.remove_prefix(9 + length);
    }
    ++m_Report.chunks;
    return true;
}

}  // namespace

bool Recover(const std::string& input, const std::string& output, RecoverReport& report, std::string& error) {
    report = {};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(input.c_str(), "rb"), std::fclose);
    if (!in) {
        error = "cannot open " + input + ": " + std::strerror(errno);
        return false;
    }
    char magic[sizeof kMagic];
    if (std::fread(magic, 1, sizeof magic, in.get()) != sizeof magic || std::memcmp(magic, kMagic, sizeof magic) != 0) {
        error = input + " is not an MCAP file (it does not start with the MCAP magic)";
        return false;
    }
    tools::FileSink out;
    if (!out.Open(output, error)) return false;
    Recovery recovery(out, report);
    uint64_t offset = sizeof kMagic;
    std::string content;
    while (true) {
        unsigned char head[9];
        size_t got = std::fread(head, 1, sizeof head, in.get());
        if (got == 0) {
            report.stopReason = "the file ends without a data end or footer";
            break;
        }
        uint64_t length = 0;
        for (int k = 0; k < 8; ++k) length |= static_cast<uint64_t>(head[1 + k]) << (8 * k);
        if (got < sizeof head || length > kMaxRecord) {
            report.stopReason = got < sizeof head ? "the file ends inside a record" : "a record too large to recover";
            break;
        }
        content.resize(length);
        if (std::fread(content.data(), 1, length, in.get()) != length) {
            report.stopReason = "the file ends inside a record";
            break;
        }
        if (head[0] == kDataEnd || head[0] == kFooter) {
            report.complete = true;
            break;
        }
        if (!recovery.Record(head[0], content, false)) {
            report.stopReason = "it holds " + recovery.m_Reason;
            break;
        }
        if (head[0] == kChunk && !recovery.Flush(error)) {
            if (error.empty()) error = out.Error();
            break;
        }
        offset += sizeof head + length;
    }
    report.stoppedAt = offset;
    if (!error.empty()) return false;
    if (!recovery.Finish(error) || !out.Close()) {
        if (error.empty()) error = out.Error();
        return false;
    }
    return true;
}

}  // namespace kinlume::mcap
