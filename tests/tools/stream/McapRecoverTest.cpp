// Rewriting a damaged MCAP file: every whole chunk before the damage is kept,
// and the rewrite is a complete file again (here without node: the
// recordings' own check reads the results with @mcap/core).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ToolFixtures.h"
#include "tools/formats/mcap/McapRecover.h"
#include "tools/formats/mcap/McapWriter.h"

namespace kinlume::test {

using namespace mcap;

namespace {

struct Built {
    std::string bytes;
    std::vector<size_t> chunkEnds;  // file size after each chunk and its indexes
};

// Three chunks of ten messages, with metadata and an attachment between them.
Built Build(Compression compression) {
    Writer w("kinlume test", compression);
    uint16_t schema = w.AddSchema("test.Schema", "jsonschema", R"({"type":"object"})");
    uint16_t channel = w.AddChannel(schema, "/test", "json");
    Built built;
    built.bytes = w.Take();
    std::string error;
    for (int chunk = 0; chunk < 3; ++chunk) {
        if (chunk == 1) w.AddMetadata("test.meta", {{"key", "value"}});
        if (chunk == 2) w.AddAttachment("test.json", "application/json", 5, 6, "{}");
        for (int k = 0; k < 10; ++k) {
            const uint32_t n = static_cast<uint32_t>(chunk * 10 + k);
            w.AddMessage(channel, n, 1000 + n, 1000 + n, "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + std::string(40, 'x') + "\"}");
        }
        EXPECT_TRUE(w.CloseChunk(error)) << error;
        built.bytes += w.Take();
        built.chunkEnds.push_back(built.bytes.size());
    }
    EXPECT_TRUE(w.Finish(error)) << error;
    built.bytes += w.Take();
    return built;
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(McapRecover, KeepsEveryWholeChunkBeforeTheDamage) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    for (Compression compression : {Compression::None, Compression::Zstd}) {
        const Built file = Build(compression);
        const size_t second = file.chunkEnds[1];
        // A byte near the end of the second chunk's records, which its one
        // message index (9 + 2 + 4 + 10 x 16 bytes) follows.
        const size_t insideSecond = second - 175 - 5;
        std::string flipped = file.bytes;
        flipped[insideSecond] = static_cast<char>(flipped[insideSecond] ^ 0x5A);
        struct Case {
            const char* what;
            std::string bytes;
            bool complete;
            uint64_t messages;
            std::string reason;
        };
        const Case cases[] = {
            {"complete", file.bytes, true, 30, ""},
            {"killed after the second chunk", file.bytes.substr(0, second), false, 20, "the file ends without a data end or footer"},
            {"cut inside the third chunk", file.bytes.substr(0, second + 60), false, 20, "the file ends inside a record"},
            {"damaged second chunk", flipped, false, 10, "chunk"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (compression == Compression::Zstd ? ", zstd" : ""));
            Write(dir / "in.mcap", c.bytes);
            RecoverReport report;
            std::string error;
            ASSERT_TRUE(Recover(dir / "in.mcap", dir / "out.mcap", report, error)) << error;
            EXPECT_EQ(report.complete, c.complete);
            EXPECT_EQ(report.messages, c.messages);
            EXPECT_EQ(report.chunks, c.messages / 10);
            EXPECT_NE(report.stopReason.find(c.reason), std::string::npos) << report.stopReason;
            // The rewrite is whole: read again, it ends properly with the same messages.
            RecoverReport again;
            ASSERT_TRUE(Recover(dir / "out.mcap", dir / "again.mcap", again, error)) << error;
            EXPECT_TRUE(again.complete) << again.stopReason;
            EXPECT_EQ(again.messages, c.messages);
        }
    }
}

TEST(McapRecover, RefusesWhatIsNotMcapAndUnwritableOutput) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    Write(dir / "text.mcap", "frame,time_s\n1,0\n");
    RecoverReport report;
    std::string error;
    EXPECT_FALSE(Recover(dir / "text.mcap", dir / "out.mcap", report, error));
    EXPECT_NE(error.find("is not an MCAP file"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(Recover(dir / "missing.mcap", dir / "out.mcap", report, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    Write(dir / "in.mcap", Build(Compression::None).bytes);
    error.clear();
    EXPECT_FALSE(Recover(dir / "in.mcap", dir / "no/such/folder.mcap", report, error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

}  // namespace
}  // namespace kinlume::test
