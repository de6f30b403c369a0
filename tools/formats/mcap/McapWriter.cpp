#include "tools/formats/mcap/McapWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>

#include "tools/formats/mcap/Zstd.h"

namespace kinlume::mcap {

namespace {

// Little-endian fields of a record's content.
class Fields {
public:
    Fields& U8(uint8_t v) { return Int(v); }
    Fields& U16(uint16_t v) { return Int(v); }
    Fields& U32(uint32_t v) { return Int(v); }
    Fields& U64(uint64_t v) { return Int(v); }
    Fields& Str(std::string_view s) {
        U32(static_cast<uint32_t>(s.size()));
        m_Bytes.append(s);
        return *this;
    }
    Fields& Raw(std::string_view s) {
        m_Bytes.append(s);
        return *this;
    }
    Fields& Map(const KeyValues& values) {
        Fields entries;
        for (const auto& [key, value] : values) entries.Str(key).Str(value);
        return Str(entries.m_Bytes);  // a map is its entries' byte length, then the entries
    }
    Fields& Map(const std::map<uint16_t, uint64_t>& values) {
        Fields entries;
        for (const auto& [key, value] : values) entries.U16(key).U64(value);
        return Str(entries.m_Bytes);
    }
    const std::string& Bytes() const { return m_Bytes; }
    std::string& Bytes() { return m_Bytes; }

private:
    template <class T>
    Fields& Int(T v) {
        for (size_t k = 0; k < sizeof v; ++k) m_Bytes += static_cast<char>((static_cast<uint64_t>(v) >> (8 * k)) & 0xFF);
        return *this;
    }
    std::string m_Bytes;
};

uint32_t Crc(uint32_t crc, std::string_view bytes) {
    // zlib's crc32 takes at most 4 GiB at a time.
    while (!bytes.empty()) {
        auto part = static_cast<uInt>(std::min<size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
        crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), part));
        bytes.remove_prefix(part);
    }
    return crc;
}

std::string Record(uint8_t op, std::string_view content) {
    Fields r;
    r.U8(op).U64(content.size()).Raw(content);
    return std::move(r.Bytes());
}

}  // namespace

Writer::Writer(const std::string& library, Compression compression) : m_Compression(compression) {
    m_Out.assign(kMagic, sizeof kMagic);
    m_DataCrc = Crc(0, m_Out);
    m_Position = m_Out.size();
    Emit(kHeader, Fields().Str("").Str(library).Bytes());
}

void Writer::Emit(uint8_t op, std::string_view content, std::string_view tail) {
    Fields head;
    head.U8(op).U64(content.size() + tail.size());
    for (std::string_view part : {std::string_view(head.Bytes()), content, tail}) {
        m_DataCrc = Crc(m_DataCrc, part);
        m_Out.append(part);
        m_Position += part.size();
    }
}

uint16_t Writer::AddSchema(const std::string& name, const std::string& encoding, std::string_view data) {
    auto id = static_cast<uint16_t>(m_Schemas.size() + 1);
    Fields f;
    f.U16(id).Str(name).Str(encoding).Str(data);
    Emit(kSchema, f.Bytes());
    m_Schemas.push_back(f.Bytes());
    return id;
}

uint16_t Writer::AddChannel(uint16_t schema, const std::string& topic, const std::string& messageEncoding, const KeyValues& metadata) {
    auto id = static_cast<uint16_t>(m_Channels.size() + 1);
    Fields f;
    f.U16(id).U16(schema).Str(topic).Str(messageEncoding).Map(metadata);
    Emit(kChannel, f.Bytes());
    m_Channels.push_back(f.Bytes());
    m_ChannelCounts[id] = 0;
    return id;
}

void Writer::AddMessage(uint16_t channel, uint32_t sequence, uint64_t logTime, uint64_t publishTime, std::string_view data) {
    if (m_ChunkMessages.empty()) m_ChunkStart = m_ChunkEnd = logTime;
    m_ChunkStart = std::min(m_ChunkStart, logTime);
    m_ChunkEnd = std::max(m_ChunkEnd, logTime);
    m_ChunkMessages[channel].emplace_back(logTime, m_Chunk.size());
    // Straight into the chunk: messages are the bulk of the bytes.
    Fields head;
    head.U8(kMessage).U64(2 + 4 + 8 + 8 + data.size()).U16(channel).U32(sequence).U64(logTime).U64(publishTime);
    m_Chunk += head.Bytes();
    m_Chunk.append(data);
    if (m_MessageCount == 0) m_MessageStart = m_MessageEnd = logTime;
    m_MessageStart = std::min(m_MessageStart, logTime);
    m_MessageEnd = std::max(m_MessageEnd, logTime);
    ++m_MessageCount;
    ++m_ChannelCounts[channel];
}

void Writer::AddMetadata(const std::string& name, const KeyValues& values) {
    Fields f;
    f.Str(name).Map(values);
    const uint64_t offset = m_Position;
    Emit(kMetadata, f.Bytes());
    m_MetadataIndexes.push_back(Fields().U64(offset).U64(m_Position - offset).Str(name).Bytes());
}

void Writer::AddAttachment(const std::string& name, const std::string& mediaType, uint64_t logTime, uint64_t createTime,
                           std::string_view data) {
    Fields f;
    f.U64(logTime).U64(createTime).Str(name).Str(mediaType).U64(data.size()).Raw(data);
    f.U32(Crc(0, f.Bytes()));
    const uint64_t offset = m_Position;
    Emit(kAttachment, f.Bytes());
    Fields index;
    index.U64(offset).U64(m_Position - offset).U64(logTime).U64(createTime).U64(data.size()).Str(name).Str(mediaType);
    m_AttachmentIndexes.push_back(index.Bytes());
}

bool Writer::CloseChunk(std::string& error) {
    if (m_ChunkMessages.empty()) return true;
    std::string compressed;
    std::string compression;
    if (m_Compression == Compression::Zstd) {
        compression = "zstd";
        if (!ZstdCompress(m_Chunk, compressed, error)) return false;
    }
    const std::string& records = m_Compression == Compression::Zstd ? compressed : m_Chunk;
    ChunkIndex index;
    index.start = m_ChunkStart;
    index.end = m_ChunkEnd;
    index.offset = m_Position;
    index.compression = compression;
    index.compressedSize = records.size();
    index.uncompressedSize = m_Chunk.size();
    Fields chunk;
    chunk.U64(m_ChunkStart).U64(m_ChunkEnd).U64(m_Chunk.size()).U32(Crc(0, m_Chunk)).Str(compression).U64(records.size());
    Emit(kChunk, chunk.Bytes(), records);
    index.length = m_Position - index.offset;
    const uint64_t indexesStart = m_Position;
    for (const auto& [channel, entries] : m_ChunkMessages) {
        Fields list;
        for (const auto& [time, offset] : entries) list.U64(time).U64(offset);
        index.indexOffsets[channel] = m_Position;
        Emit(kMessageIndex, Fields().U16(channel).Str(list.Bytes()).Bytes());
    }
    index.indexLength = m_Position - indexesStart;
    m_ChunkIndexes.push_back(std::move(index));
    m_Chunk.clear();
    m_ChunkMessages.clear();
    return true;
}

bool Writer::Finish(std::string& error) {
    if (m_Finished) return true;
    if (!CloseChunk(error)) return false;
    m_Finished = true;
    Emit(kDataEnd, Fields().U32(m_DataCrc).Bytes());

    const uint64_t summaryStart = m_Position;
    const size_t summaryFrom = m_Out.size();  // where the summary starts in the untaken bytes
    std::vector<std::tuple<uint8_t, uint64_t, uint64_t>> groups;
    auto group = [&](uint8_t op, const std::vector<std::string>& contents) {
        if (contents.empty()) return;
        const uint64_t start = m_Position;
        for (const std::string& content : contents) Emit(op, content);
        groups.emplace_back(op, start, m_Position - start);
    };
    group(kSchema, m_Schemas);
    group(kChannel, m_Channels);
    std::vector<std::string> chunkIndexes;
    for (const ChunkIndex& c : m_ChunkIndexes) {
        Fields f;
        f.U64(c.start).U64(c.end).U64(c.offset).U64(c.length).Map(c.indexOffsets).U64(c.indexLength).Str(c.compression)
            .U64(c.compressedSize).U64(c.uncompressedSize);
        chunkIndexes.push_back(f.Bytes());
    }
    group(kChunkIndex, chunkIndexes);
    group(kAttachmentIndex, m_AttachmentIndexes);
    group(kMetadataIndex, m_MetadataIndexes);
    Fields stats;
    stats.U64(m_MessageCount).U16(static_cast<uint16_t>(m_Schemas.size())).U32(static_cast<uint32_t>(m_Channels.size()))
        .U32(static_cast<uint32_t>(m_AttachmentIndexes.size())).U32(static_cast<uint32_t>(m_MetadataIndexes.size()))
        .U32(static_cast<uint32_t>(m_ChunkIndexes.size())).U64(m_MessageStart).U64(m_MessageEnd).Map(m_ChannelCounts);
    group(kStatistics, {stats.Bytes()});

    const uint64_t offsetsStart = m_Position;
    for (const auto& [op, start, length] : groups) Emit(kSummaryOffset, Fields().U8(op).U64(start).U64(length).Bytes());

    // The summary CRC covers the summary, the summary offsets and the footer
    // up to its own field.
    std::string footer = Record(kFooter, Fields().U64(summaryStart).U64(offsetsStart).U32(0).Bytes());
    footer.resize(footer.size() - 4);
    uint32_t crc = Crc(Crc(0, std::string_view(m_Out).substr(summaryFrom)), footer);
    footer += Fields().U32(crc).Bytes();
    m_Out += footer;
    m_Out.append(kMagic, sizeof kMagic);
    m_Position += footer.size() + sizeof kMagic;
    return true;
}

std::string Writer::Take() { return std::exchange(m_Out, std::string()); }

void Writer::Taken() { m_Out.clear(); }

}  // namespace kinlume::mcap
