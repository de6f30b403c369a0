// The MCAP recovery on files that lie: lengths past the end, chunks that
// claim more than they hold, zstd bombs, and thousands of mutations of a
// real recording (kinlume-stream's, the MCAP fuzzer's seeds). What it holds
// in memory is counted by this program's own operator new, and must stay
// within a few times the input and its largest real chunk; what it writes
// must be whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "tools/formats/mcap/McapRecover.h"
#include "tools/formats/mcap/McapWriter.h"

namespace {

// Every block carries its size in front of it, so that delete can count it.
constexpr size_t kBlockHead = alignof(std::max_align_t);
std::atomic<bool> g_Counting{false};
std::atomic<long long> g_Live{0}, g_Peak{0};

}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size + kBlockHead);
    if (!block) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    if (g_Counting) {
        const long long live = g_Live += static_cast<long long>(size);
        for (long long peak = g_Peak; live > peak && !g_Peak.compare_exchange_weak(peak, live);) {
        }
    }
    return static_cast<char*>(block) + kBlockHead;
}

void operator delete(void* data) noexcept {
    if (!data) return;
    void* block = static_cast<char*>(data) - kBlockHead;
    if (g_Counting) g_Live -= static_cast<long long>(*static_cast<std::size_t*>(block));
    std::free(block);
}

void operator delete(void* data, std::size_t) noexcept { operator delete(data); }

namespace kinlume::test {

using namespace mcap;

namespace {

const std::string kSeeds = std::string(KINLUME_TESTS_DIR) + "/fuzz/seeds/fuzz_mcap_recover/";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Le(uint64_t value, int bytes) {
    std::string out;
    for (int k = 0; k < bytes; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
    return out;
}

void PutLe(std::string& bytes, size_t at, uint64_t value, int size) {
    if (at + static_cast<size_t>(size) <= bytes.size()) bytes.replace(at, static_cast<size_t>(size), Le(value, size));
}

std::string McapRecord(uint8_t op, const std::string& content) { return static_cast<char>(op) + Le(content.size(), 8) + content; }

std::string ZstdChunk(uint64_t claimed, const std::string& records) {
    return McapRecord(kChunk, Le(0, 8) + Le(0, 8) + Le(claimed, 8) + Le(0, 4) + Le(4, 4) + "zstd" + Le(records.size(), 8) + records);
}

// A zstd frame of `bytes` bytes in blocks that repeat one byte: four bytes
// of input for each 128 KiB of output.
std::string ZstdBomb(uint64_t bytes) {
    std::string frame = "\x28\xB5\x2F\xFD";
    frame += '\x00';                            // no content size, a window descriptor follows
    frame += static_cast<char>((17 - 10) << 3);  // a window of 128 KiB
    constexpr uint64_t kBlock = 128 * 1024;
    for (uint64_t done = 0; done < bytes; done += kBlock) {
        const uint64_t last = done + kBlock >= bytes ? 1 : 0;
        frame += Le((kBlock << 3) | (1 << 1) | last, 3) + "x";
    }
    return frame;
}

struct RecordAt {
    size_t offset = 0;
    uint8_t op = 0;
    uint64_t length = 0;
};

std::vector<RecordAt> Records(const std::string& file) {
    std::vector<RecordAt> out;
    for (size_t at = 8; at + 9 <= file.size();) {
        uint64_t length = 0;
        for (int k = 0; k < 8; ++k) length |= static_cast<uint64_t>(static_cast<unsigned char>(file[at + 1 + k])) << (8 * k);
        out.push_back({at, static_cast<uint8_t>(file[at]), length});
        if (length > file.size() - at - 9) break;
        at += 9 + length;
    }
    return out;
}

// The largest chunk's uncompressed size, from its own field.
uint64_t LargestChunk(const std::string& file) {
    uint64_t largest = 0;
    for (const RecordAt& r : Records(file)) {
        if (r.op != kChunk) continue;
        uint64_t size = 0;
        for (int k = 0; k < 8; ++k) size |= static_cast<uint64_t>(static_cast<unsigned char>(file[r.offset + 9 + 16 + k])) << (8 * k);
        largest = std::max(largest, size);
    }
    return largest;
}

struct Outcome {
    bool ok = false;
    RecoverReport report;
    std::string error;
    long long peak = 0;   // bytes held at once, beyond what was held before
};

Outcome RecoverCounted(const std::string& in, const std::string& out) {
    Outcome o;
    g_Live = 0;
    g_Peak = 0;
    g_Counting = true;
    o.ok = Recover(in, out, o.report, o.error);
    g_Counting = false;
    o.peak = g_Peak;
    return o;
}

// The bound of what a recovery holds: a few times the input and its largest real chunk.
long long Bound(size_t input, uint64_t chunk) { return 5 * static_cast<long long>(input + chunk) + (1 << 20); }

// "" when the output of a recovery recovers again completely with the same messages.
std::string WholeOutput(const Outcome& o, const std::string& out, const std::string& again) {
    if (!o.ok) return std::filesystem::exists(out) && o.error.find("no MCAP records found") != std::string::npos
                          ? "an output was made of a file with no records"
                          : "";
    RecoverReport second;
    std::string error;
    if (!Recover(out, again, second, error)) return "the output does not recover: " + error;
    if (!second.complete) return "the output is not complete: " + second.stopReason;
    if (second.messages != o.report.messages)
        return "the output holds " + std::to_string(second.messages) + " messages, the report says " + std::to_string(o.report.messages);
    return "";
}

TEST(McapRecoverBounds, ClaimedLengthsAndSizesCostNoMemory) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string seed = ReadFile(kSeeds + "recording-zstd.mcap");
    ASSERT_GT(seed.size(), 10000u) << kSeeds;
    const std::vector<RecordAt> records = Records(seed);
    auto firstChunk = std::find_if(records.begin(), records.end(), [](const RecordAt& r) { return r.op == kChunk; });
    ASSERT_NE(firstChunk, records.end());
    const size_t chunkAt = firstChunk->offset;
    const uint64_t realChunk = LargestChunk(seed);
    const std::string beforeChunks = seed.substr(0, chunkAt);
    auto withSize = [&](uint64_t size) {
        std::string bytes = seed;
        PutLe(bytes, chunkAt + 9 + 16, size, 8);
        return bytes;
    };
    std::string longer = seed;
    PutLe(longer, chunkAt + 1, firstChunk->length + (uint64_t{1} << 30), 8);
    struct Case {
        const char* what;
        std::string bytes;
        uint64_t realChunk;     // the most that a chunk of the file really holds
        bool recovered;
        std::string message;    // in the stop reason, or in the error
    };
    const Case cases[] = {
        {"a 17-byte file whose header claims 4 GiB", std::string(kMagic, 8) + '\x01' + Le(0xFFFFFFFF, 8), 0, false,
         "no MCAP records found"},
        {"a chunk that claims 2^40 bytes at the end", beforeChunks + McapRecord(kChunk, "").substr(0, 1) + Le(uint64_t{1} << 40, 8),
         realChunk, true, "the file ends inside a record"},
        {"a chunk whose length disagrees with its fields", longer, realChunk, true, "it holds a malformed chunk"},
        {"a chunk that claims 0xFFFFFFFF uncompressed bytes", withSize(0xFFFFFFFF), realChunk, true, "a chunk too large to recover"},
        {"a chunk that claims 60 MiB and holds less", withSize(60 << 20), realChunk, true, "a chunk that does not decompress"},
        {"a 32 KiB zstd bomb of 1 GiB", beforeChunks + ZstdChunk(uint64_t{1} << 30, ZstdBomb(uint64_t{1} << 30)), 0, true,
         "a chunk too large to recover"},
        {"a zstd bomb of 1 GiB that claims 1 MiB", beforeChunks + ZstdChunk(1 << 20, ZstdBomb(uint64_t{1} << 30)), 1 << 20, true,
         "a chunk that does not decompress (it gives more than 1048576 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* file : {"in.mcap", "out.mcap", "again.mcap"}) std::filesystem::remove(dir / file);
        WriteFile(dir / "in.mcap", c.bytes);
        const Outcome o = RecoverCounted(dir / "in.mcap", dir / "out.mcap");
        EXPECT_EQ(o.ok, c.recovered) << o.error;
        EXPECT_NE((o.ok ? o.report.stopReason : o.error).find(c.message), std::string::npos) << o.report.stopReason << o.error;
        EXPECT_EQ(o.report.messages, 0u);
        EXPECT_LE(o.peak, Bound(c.bytes.size(), c.realChunk));
        EXPECT_EQ(WholeOutput(o, dir / "out.mcap", dir / "again.mcap"), "");
    }
}

TEST(McapRecoverBounds, AChunkIsKeptWholeOrNotAtAll) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // The second chunk's last message names a channel that no record defines.
    Writer w("kinlume test", Compression::None);
    const uint16_t channel = w.AddChannel(w.AddSchema("test.Schema", "jsonschema", "{}"), "/test", "json");
    std::string error;
    for (int k = 0; k < 10; ++k) w.AddMessage(channel, static_cast<uint32_t>(k), 100 + k, 100 + k, "{}");
    ASSERT_TRUE(w.CloseChunk(error)) << error;
    for (int k = 0; k < 5; ++k) w.AddMessage(channel, static_cast<uint32_t>(k), 200 + k, 200 + k, "{}");
    w.AddMessage(9, 0, 300, 300, "{}");
    ASSERT_TRUE(w.Finish(error)) << error;
    WriteFile(dir / "in.mcap", w.Take());
    const Outcome o = RecoverCounted(dir / "in.mcap", dir / "out.mcap");
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.report.messages, 10u);
    EXPECT_EQ(o.report.chunks, 1u);
    EXPECT_EQ(o.report.stopReason, "it holds a message on an unknown channel");
    EXPECT_EQ(WholeOutput(o, dir / "out.mcap", dir / "again.mcap"), "");
}

TEST(McapRecoverBounds, AMutatedRecordingNeverHoldsMoreThanAFewTimesItsChunks) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::mt19937_64 random(20240611);
    const uint64_t interesting[] = {0, 1, 8, 0x7F, 0xFFFF, 0xFFFFFFFF, uint64_t{1} << 32, uint64_t{1} << 40, ~uint64_t{0} >> 1, ~uint64_t{0}};
    int complete = 0, stopped = 0, refused = 0;
    double worst = 0;   // the most held at once, in input and largest chunk bytes
    std::vector<std::string> findings;
    for (const char* name : {"recording-zstd.mcap", "recording-none.mcap", "killed-zstd.mcap"}) {
        const std::string seed = ReadFile(kSeeds + name);
        ASSERT_GT(seed.size(), 10000u) << kSeeds + name;
        const std::vector<RecordAt> records = Records(seed);
        const uint64_t realChunk = LargestChunk(seed);
        for (int n = 0; n < 700; ++n) {
            std::string bytes = seed;
            const RecordAt& record = records[random() % records.size()];
            const uint64_t value = interesting[random() % std::size(interesting)] + (random() % 3) - 1;
            switch (random() % 6) {
                case 0:   // a bit
                    bytes[random() % bytes.size()] ^= static_cast<char>(1 << (random() % 8));
                    break;
                case 1:   // a field anywhere
                    PutLe(bytes, random() % bytes.size(), value, random() % 2 ? 4 : 8);
                    break;
                case 2:   // a record's length
                    PutLe(bytes, record.offset + 1, value, 8);
                    break;
                case 3:   // a field of a record's content: a chunk's sizes, a string's length
                    PutLe(bytes, record.offset + 9 + 4 * (random() % 12), value, random() % 2 ? 4 : 8);
                    break;
                case 4:   // cut anywhere
                    bytes.resize(random() % bytes.size());
                    break;
                default:  // a record's bytes repeated, as a writer that wrote twice
                    bytes.insert(record.offset, seed.substr(record.offset, std::min<size_t>(9 + record.length, 4096)));
            }
            // New files each time: a file truncated and written again is flushed to the disk at its close on ext4.
            for (const char* file : {"in.mcap", "out.mcap", "again.mcap"}) std::filesystem::remove(dir / file);
            WriteFile(dir / "in.mcap", bytes);
            const Outcome o = RecoverCounted(dir / "in.mcap", dir / "out.mcap");
            (o.ok ? o.report.complete ? complete : stopped : refused) += 1;
            std::string problem = WholeOutput(o, dir / "out.mcap", dir / "again.mcap");
            worst = std::max(worst, static_cast<double>(o.peak) / static_cast<double>(bytes.size() + realChunk));
            if (o.peak > Bound(bytes.size(), realChunk))
                problem += "held " + std::to_string(o.peak) + " bytes at once for " + std::to_string(bytes.size());
            if (!problem.empty() && findings.size() < 10) findings.push_back(std::string(name) + " mutation " + std::to_string(n) + ": " + problem);
        }
    }
    EXPECT_TRUE(findings.empty()) << ::testing::PrintToString(findings);
    // The campaign reached every outcome: files read to their end, files kept in part, and files refused.
    EXPECT_GT(complete, 100);
    EXPECT_GT(stopped, 1000);
    EXPECT_GT(refused, 0);
    std::printf("%d complete, %d stopped early, %d refused; held at most %.2f times the input and its largest chunk\n", complete,
                stopped, refused, worst);
}

}  // namespace
}  // namespace kinlume::test
