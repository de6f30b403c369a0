#include "tools/formats/mcap/McapRecover.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "protocol/PayloadReader.h"
#include "tools/formats/FileSink.h"
#include "tools/formats/mcap/McapWriter.h"
#include "tools/formats/mcap/Zstd.h"

namespace kinlume::mcap {

namespace {

// A record's length is only a claim: its bytes are read in steps that grow
// with what arrived, so that a length past the end of the file costs no more
// than what the file holds.
constexpr size_t kReadStep = size_t{64} << 10;
// Messages of the input that are not in chunks are written in chunks of this size.
constexpr size_t kOutputChunkBytes = size_t{4} << 20;
// A chunk's fields before its records fit in this (its compression's name is
// a few letters); the rest of a chunk is read only once they add up to the
// record's length.
constexpr size_t kChunkHeadBytes = 4096;

// Bounded little-endian fields of one record's content, as views into it.
class Content {
public:
    explicit Content(std::string_view bytes) : m_Reader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) {}
    bool U16(uint16_t& v) { return Int(v); }
    bool U32(uint32_t& v) { return Int(v); }
    bool U64(uint64_t& v) { return Int(v); }
    bool Str(std::string_view& s) {
        uint32_t size = 0;
        return U32(size) && Bytes(size, s);
    }
    bool Str(std::string& s) {
        std::string_view view;
        if (!Str(view)) return false;
        s.assign(view);
        return true;
    }
    bool Bytes(uint64_t size, std::string_view& s) {
        if (size > m_Reader.remaining()) return false;
        s = {reinterpret_cast<const char*>(m_Reader.position()), static_cast<size_t>(size)};
        return m_Reader.Skip(static_cast<size_t>(size));
    }
    bool Map(KeyValues& values) {
        std::string_view entries;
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

// The input, read once from the start (it may be a pipe).
class Input {
public:
    explicit Input(std::FILE* file, uint64_t offset) : m_File(file), m_Offset(offset) {}

    // Appends `size` more bytes to `bytes`, which grows only as they arrive;
    // false when the file ends first.
    bool Append(uint64_t size, std::string& bytes) {
        while (size > 0) {
            const size_t step = static_cast<size_t>(std::min<uint64_t>(size, std::max(kReadStep, bytes.size())));
            const size_t at = bytes.size();
            bytes.resize(at + step);
            const size_t got = std::fread(bytes.data() + at, 1, step, m_File);
            bytes.resize(at + got);
            m_Offset += got;
            if (got < step) return false;
            size -= step;
        }
        return true;
    }
    bool Skip(uint64_t size) {
        char scratch[64 * 1024];
        while (size > 0) {
            const size_t step = static_cast<size_t>(std::min<uint64_t>(size, sizeof scratch));
            const size_t got = std::fread(scratch, 1, step, m_File);
            m_Offset += got;
            if (got < step) return false;
            size -= step;
        }
        return true;
    }
    uint64_t Offset() const { return m_Offset; }

private:
    std::FILE* m_File;
    uint64_t m_Offset;
};

// True when a chunk's fields, read from the first bytes of its content,
// account for exactly `length` bytes.
bool ChunkHeadMatches(std::string_view head, uint64_t length) {
    Content c(head);
    uint64_t start = 0, end = 0, size = 0, recordsSize = 0;
    uint32_t crc = 0;
    std::string_view compression;
    if (!c.U64(start) || !c.U64(end) || !c.U64(size) || !c.U32(crc) || !c.Str(compression) || !c.U64(recordsSize)) return false;
    return recordsSize == length - c.Consumed();
}

class Recovery {
public:
    Recovery(const std::string& output, RecoverReport& report) : m_Path(output), m_Report(report) {}

    // Checks one record of the data section and, when it checks out, copies
    // it; false with `m_Reason` set when it does not.
    bool Take(uint8_t op, std::string_view content);
    // The output is made once there is something to write.
    bool Flush(std::string& error) {
        if (!m_Writer) return true;
        if (!m_Writer->CloseChunk(error)) return false;
        return Write(error);
    }
    bool Finish(std::string& error) {
        Start("");
        if (!m_Writer->Finish(error) || !Write(error)) return false;
        if (!m_Out.Close()) {
            error = m_Out.Error();
            return false;
        }
        return true;
    }
    size_t ChunkBytes() const { return m_Writer ? m_Writer->ChunkBytes() : 0; }
    std::string m_Reason;

private:
    // A record is checked first, with no effect, and copied only then: a
    // chunk is kept whole or not at all.
    enum class Pass { Check, Copy };
    bool Record(uint8_t op, std::string_view content, Pass pass);
    bool Chunk(std::string_view content);
    void Start(const std::string& library) {
        if (!m_Writer) m_Writer = std::make_unique<Writer>(library, ZstdAvailable() ? Compression::Zstd : Compression::None);
    }
    bool Write(std::string& error) {
        if (!m_Out.IsOpen() && !m_Out.Open(m_Path, error)) return false;
        m_Out.Append(m_Writer->Ready());
        m_Writer->Taken();
        if (!m_Out.Flush()) {
            error = m_Out.Error();
            return false;
        }
        return true;
    }
    bool KnownSchema(uint16_t id) const { return m_Schemas.count(id) || m_CheckedSchemas.count(id); }
    bool KnownChannel(uint16_t id) const { return m_Channels.count(id) || m_CheckedChannels.count(id); }

    const std::string m_Path;
    RecoverReport& m_Report;
    tools::FileSink m_Out;
    std::unique_ptr<Writer> m_Writer;
    std::map<uint16_t, uint16_t> m_Schemas;   // input ID -> output ID
    std::map<uint16_t, uint16_t> m_Channels;
    std::set<uint16_t> m_CheckedSchemas;      // defined by the chunk being checked
    std::set<uint16_t> m_CheckedChannels;
};

bool Recovery::Take(uint8_t op, std::string_view content) {
    if (op == kChunk) return Chunk(content);
    m_CheckedSchemas.clear();
    m_CheckedChannels.clear();
    return Record(op, content, Pass::Check) && Record(op, content, Pass::Copy);
}

bool Recovery::Record(uint8_t op, std::string_view bytes, Pass pass) {
    const bool copy = pass == Pass::Copy;
    Content c(bytes);
    switch (op) {
        case kHeader: {
            std::string profile, library;
            if (!c.Str(profile) || !c.Str(library)) return (m_Reason = "a malformed header", false);
            if (copy) Start(library);
            return true;
        }
        case kSchema: {
            uint16_t id = 0;
            std::string name, encoding;
            std::string_view data;
            uint32_t size = 0;
            if (!c.U16(id) || !c.Str(name) || !c.Str(encoding) || !c.U32(size) || !c.Bytes(size, data))
                return (m_Reason = "a malformed schema", false);
            if (!copy) {
                m_CheckedSchemas.insert(id);
            } else if (!m_Schemas.count(id)) {
                Start("");
                m_Schemas[id] = m_Writer->AddSchema(name, encoding, data);
            }
            return true;
        }
        case kChannel: {
            uint16_t id = 0, schema = 0;
            std::string topic, encoding;
            KeyValues metadata;
            if (!c.U16(id) || !c.U16(schema) || !c.Str(topic) || !c.Str(encoding) || !c.Map(metadata))
                return (m_Reason = "a malformed channel", false);
            if (schema != 0 && !KnownSchema(schema)) return (m_Reason = "a channel of an unknown schema", false);
            if (!copy) {
                m_CheckedChannels.insert(id);
            } else if (!m_Channels.count(id)) {
                Start("");
                m_Channels[id] = m_Writer->AddChannel(schema == 0 ? 0 : m_Schemas[schema], topic, encoding, metadata);
            }
            return true;
        }
        case kMessage: {
            uint16_t channel = 0;
            uint32_t sequence = 0;
            uint64_t logTime = 0, publishTime = 0;
            if (!c.U16(channel) || !c.U32(sequence) || !c.U64(logTime) || !c.U64(publishTime))
                return (m_Reason = "a malformed message", false);
            if (!KnownChannel(channel)) return (m_Reason = "a message on an unknown channel", false);
            if (copy) {
                m_Writer->AddMessage(m_Channels[channel], sequence, logTime, publishTime, c.Rest());
                ++m_Report.messages;
            }
            return true;
        }
        case kChunk:
            // Take() reads the chunks of the data section: this one is inside another.
            return (m_Reason = "a chunk inside a chunk", false);
        case kMetadata: {
            std::string name;
            KeyValues values;
            if (!c.Str(name) || !c.Map(values)) return (m_Reason = "malformed metadata", false);
            if (copy) {
                Start("");
                m_Writer->AddMetadata(name, values);
            }
            return true;
        }
        case kAttachment: {
            uint64_t logTime = 0, createTime = 0, size = 0;
            uint32_t crc = 0;
            std::string name, mediaType;
            std::string_view data;
            if (!c.U64(logTime) || !c.U64(createTime) || !c.Str(name) || !c.Str(mediaType) || !c.U64(size) || !c.Bytes(size, data))
                return (m_Reason = "a malformed attachment", false);
            const size_t covered = c.Consumed();
            if (!c.U32(crc) || (!copy && crc != 0 && crc != Crc(bytes.substr(0, covered))))
                return (m_Reason = "an attachment whose CRC does not match", false);
            if (copy) {
                Start("");
                m_Writer->AddAttachment(name, mediaType, logTime, createTime, data);
            }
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
    std::string compression;
    std::string_view records;
    if (!c.U64(start) || !c.U64(end) || !c.U64(size) || !c.U32(crc) || !c.Str(compression) || !c.U64(recordsSize) ||
        !c.Bytes(recordsSize, records))
        return (m_Reason = "a malformed chunk", false);
    std::string decompressed;
    std::string_view plain = records;
    if (compression == "zstd") {
        if (!ZstdAvailable()) return (m_Reason = "a chunk compressed with zstd, which this build does not read", false);
        if (size > kMaxChunkBytes) return (m_Reason = "a chunk too large to recover (over 64 MiB uncompressed)", false);
        std::string error;
        if (!ZstdDecompress(records, static_cast<size_t>(size), decompressed, error))
            return (m_Reason = "a chunk that does not decompress (" + error + ")", false);
        plain = decompressed;
    } else if (!compression.empty()) {
        return (m_Reason = "a chunk compressed with " + compression + ", which this tool does not read", false);
    }
    if (plain.size() != size || (crc != 0 && Crc(plain) != crc)) return (m_Reason = "a chunk whose CRC does not match", false);
    m_CheckedSchemas.clear();
    m_CheckedChannels.clear();
    for (Pass pass : {Pass::Check, Pass::Copy}) {
        for (std::string_view rest = plain; !rest.empty();) {
            uint64_t length = 0;
            if (rest.size() < 9 || !Content(rest.substr(1)).U64(length) || length > rest.size() - 9)
                return (m_Reason = "a chunk with a cut record", false);
            if (!Record(static_cast<uint8_t>(rest[0]), rest.substr(9, length), pass)) return false;
            rest.remove_prefix(9 + length);
        }
    }
    ++m_Report.chunks;
    return true;
}

}  // namespace

bool Recover(const std::string& input, const std::string& output, RecoverReport& report, std::string& error) {
    report = {};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(input.c_str(), "rb"), std::fclose);
    if (!file) {
        error = "cannot open " + input + ": " + std::strerror(errno);
        return false;
    }
    char magic[sizeof kMagic];
    if (std::fread(magic, 1, sizeof magic, file.get()) != sizeof magic || std::memcmp(magic, kMagic, sizeof magic) != 0) {
        error = input + " is not an MCAP file (it does not start with the MCAP magic)";
        return false;
    }
    Input in(file.get(), sizeof kMagic);
    Recovery recovery(output, report);
    uint64_t records = 0;  // records of the format's kinds that were kept
    std::string content;
    while (true) {
        report.stoppedAt = in.Offset();
        std::string head;
        if (!in.Append(9, head)) {
            report.stopReason = head.empty() ? "the file ends without a data end or footer" : "the file ends inside a record";
            break;
        }
        const auto op = static_cast<uint8_t>(head[0]);
        uint64_t length = 0;
        for (int k = 0; k < 8; ++k) length |= static_cast<uint64_t>(static_cast<unsigned char>(head[1 + k])) << (8 * k);
        content.clear();
        const bool held = op == kHeader || op == kSchema || op == kChannel || op == kMessage || op == kChunk || op == kMetadata ||
                          op == kAttachment;
        if (!held) {
            // Indexes and the summary are made anew, unknown records skipped:
            // none is kept in memory.
            if (!in.Skip(length)) {
                report.stopReason = "the file ends inside a record";
                break;
            }
            if (op == kDataEnd || op == kFooter) {
                report.complete = true;
                ++records;
                break;
            }
            records += op != 0 && op <= kDataEnd;
            continue;
        }
        if (op == kChunk) {
            if (!in.Append(std::min<uint64_t>(length, kChunkHeadBytes), content)) {
                report.stopReason = "the file ends inside a record";
                break;
            }
            if (!ChunkHeadMatches(content, length)) {
                report.stopReason = "it holds a malformed chunk";
                break;
            }
        }
        if (!in.Append(length - content.size(), content)) {
            report.stopReason = "the file ends inside a record";
            break;
        }
        if (!recovery.Take(op, content)) {
            report.stopReason = "it holds " + recovery.m_Reason;
            break;
        }
        ++records;
        // Messages outside chunks are gathered into chunks of a bounded size.
        if ((op == kChunk || recovery.ChunkBytes() >= kOutputChunkBytes) && !recovery.Flush(error)) return false;
    }
    if (records == 0) {
        error = input + ": no MCAP records found (reading stopped at byte " + std::to_string(report.stoppedAt) + ": " +
                report.stopReason + ")";
        return false;
    }
    return recovery.Finish(error);
}

}  // namespace kinlume::mcap
