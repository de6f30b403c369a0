// An MCAP file built record by record, as the MCAP format defines it: magic,
// header, schemas and channels, messages gathered in chunks (uncompressed or
// zstd) each followed by its message indexes, metadata and attachments
// between the chunks, then data end, a summary (schemas, channels, chunk,
// attachment and metadata indexes, statistics), summary offsets, footer and
// the closing magic, with the CRCs the format asks for.
//
// The writer only produces bytes; Take() hands over what is ready, always
// ending after a complete record, so a file written from it is readable by a
// streaming reader up to the last bytes taken. Messages stay in memory until
// their chunk is closed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinlume::mcap {

enum class Compression { None, Zstd };

// Record opcodes.
enum Op : uint8_t {
    kHeader = 0x01,
    kFooter = 0x02,
    kSchema = 0x03,
    kChannel = 0x04,
    kMessage = 0x05,
    kChunk = 0x06,
    kMessageIndex = 0x07,
    kChunkIndex = 0x08,
    kAttachment = 0x09,
    kAttachmentIndex = 0x0A,
    kStatistics = 0x0B,
    kMetadata = 0x0C,
    kMetadataIndex = 0x0D,
    kSummaryOffset = 0x0E,
    kDataEnd = 0x0F,
};

inline constexpr char kMagic[8] = {'\x89', 'M', 'C', 'A', 'P', '0', '\r', '\n'};

using KeyValues = std::map<std::string, std::string>;

class Writer {
public:
    // Starts the file: magic and header (empty profile, `library`).
    Writer(const std::string& library, Compression compression);

    // Schema and channel IDs count from 1. Both records go out at once (and
    // again in the summary), before any message that uses them.
    uint16_t AddSchema(const std::string& name, const std::string& encoding, std::string_view data);
    uint16_t AddChannel(uint16_t schema, const std::string& topic, const std::string& messageEncoding, const KeyValues& metadata = {});

    // Adds a message to the open chunk.
    void AddMessage(uint16_t channel, uint32_t sequence, uint64_t logTime, uint64_t publishTime, std::string_view data);
    // Written at once, between chunks (never inside one).
    void AddMetadata(const std::string& name, const KeyValues& values);
    void AddAttachment(const std::string& name, const std::string& mediaType, uint64_t logTime, uint64_t createTime,
                       std::string_view data);

    // Ends the open chunk, if it holds a message: the chunk record and its
    // message indexes become ready. False with `error` when compressing failed.
    bool CloseChunk(std::string& error);
    // Closes the chunk, then writes data end, the summary, the footer and the
    // closing magic. Nothing may be added afterwards.
    bool Finish(std::string& error);

    // The bytes ready since the last call.
    std::string Take();
    // The same without a copy: Ready(), then Taken() once they are used.
    std::string_view Ready() const { return m_Out; }
    void Taken();

    size_t ChunkBytes() const { return m_Chunk.size(); }
    uint64_t Messages() const { return m_MessageCount; }
    uint64_t Chunks() const { return m_ChunkIndexes.size(); }

private:
    struct ChunkIndex {
        uint64_t start = 0, end = 0, offset = 0, length = 0;
        std::map<uint16_t, uint64_t> indexOffsets;
        uint64_t indexLength = 0;
        std::string compression;
        uint64_t compressedSize = 0, uncompressedSize = 0;
    };

    // Appends one record to the output, keeping the position and the CRC.
    void Emit(uint8_t op, std::string_view content, std::string_view tail = {});

    Compression m_Compression;
    std::string m_Out;
    uint64_t m_Position = 0;       // bytes emitted so far (taken or not)
    uint32_t m_DataCrc = 0;        // of every byte emitted so far
    std::vector<std::string> m_Schemas;   // record contents, for the summary
    std::vector<std::string> m_Channels;
    std::vector<std::string> m_AttachmentIndexes;
    std::vector<std::string> m_MetadataIndexes;
    std::vector<ChunkIndex> m_ChunkIndexes;
    // The open chunk.
    std::string m_Chunk;
    uint64_t m_ChunkStart = 0, m_ChunkEnd = 0;
    std::map<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>> m_ChunkMessages;  // channel -> (log time, offset)
    // Statistics.
    uint64_t m_MessageCount = 0;
    uint64_t m_MessageStart = 0, m_MessageEnd = 0;
    std::map<uint16_t, uint64_t> m_ChannelCounts;
    bool m_Finished = false;
};

}  // namespace kinlume::mcap
