// kinlume-stream --record-mcap, read back by the MCAP project's own reader
// (@mcap/core, through tests/tools/formats/mcap/check_mcap.js): the file's
// structure and every transform against the simulator's scene, with and
// without compression, and a full device. (What every format does alike,
// under load, killed and on a failed write: RecordingTableTest.cpp.)
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "support/ProcessRunner.h"
#include "RecordingReaders.h"
#include "ToolFixtures.h"
#include "support/Sanitizers.h"
#include "tools/sim/Scene.h"

namespace kinlume::test {
namespace {

#define SKIP_WITHOUT_NODE()                                         \
    if (!McapReaderMissing().empty()) GTEST_SKIP() << McapReaderMissing();

TEST(McapRecording, IndexedReaderSeesEveryFrameAsTheSceneMade) {
    SKIP_WITHOUT_NODE();
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const std::string compression : {"none", "zstd"}) {
        SCOPED_TRACE(compression);
        const std::string file = dir / ("run-" + compression + ".mcap");
        ProcessResult r = RunProcess({kStream, "--simulate", "-r", "240", "-n", "240", "--record-mcap", file, "--mcap-compression",
                                      compression, "--plain"},
                                     kTimeout);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Recorded 240 frames in " + file), std::string::npos) << r.out;
        ProcessResult check = CheckMcap({"indexed", file, compression});
        ASSERT_EQ(check.exitCode, 0) << check.err;
        std::vector<int64_t> frames = ExpectScene(check.out, SceneAt(240));
        EXPECT_EQ(frames.size(), 240u);
        ExpectConsecutive(frames);
    }
}

TEST(McapRecording, RecoveryNeverReplacesItsInputOrAFileWithoutForce) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string in = dir / "in.mcap";
    // A kinlume-stream recording of ten frames (the MCAP fuzzer's seed).
    std::filesystem::copy_file(std::string(KINLUME_TESTS_DIR) + "/fuzz/seeds/fuzz_mcap_recover/recording-zstd.mcap", in);
    const uintmax_t size = FileSize(in);
    std::filesystem::create_hard_link(in, dir / "hard.mcap");
    std::filesystem::create_symlink(in, dir / "soft.mcap");
    {
        std::ofstream(dir / "other.mcap") << "keep me\n";
        std::ofstream garbage(dir / "garbage.mcap", std::ios::binary);
        garbage << "\x89MCAP0\r\n" << std::string(200, 'x');
    }
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;  // on stdout for exit 0, else on stderr
    };
    const Case cases[] = {
        {{in, in}, 2, "--recover-mcap: IN and OUT name the same file"},
        {{in, dir / "hard.mcap"}, 2, "--recover-mcap: IN and OUT name the same file"},
        {{in, dir / "hard.mcap", "--force"}, 2, "--recover-mcap: IN and OUT name the same file"},
        {{in, dir / "soft.mcap", "--force"}, 2, "--recover-mcap: IN and OUT name the same file"},
        {{in, dir / "other.mcap"}, 2, "--recover-mcap: " + (dir / "other.mcap") + " exists (--force replaces it)"},
        {{dir / "garbage.mcap", dir / "new.mcap"}, 1, "kinlume-stream: " + (dir / "garbage.mcap") + ": no MCAP records found"},
        {{in, dir / "other.mcap", "--force"}, 0, "Recovered 30 messages in 3 chunks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> argv = {kStream, "--recover-mcap"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = RunProcess(argv, kTimeout);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE((c.exitCode == 0 ? r.out : r.err).find(c.message), std::string::npos) << r.out << r.err;
        EXPECT_EQ(FileSize(in), size);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "new.mcap"));
    EXPECT_GT(FileSize(dir / "other.mcap"), 10000u);
}

// The MCAP file is written in one pass, so it may be a device: one that is
// full says so.
TEST(McapRecording, AFullDeviceIsSaidSo) {
    ProcessResult r = RunProcess({kStream, "--simulate", "-r", "500", "-n", "1000", "--plain", "--record-mcap", "/dev/full"}, kTimeout);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("kinlume-stream: writing /dev/full failed: disk full"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Recorded"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kinlume::test
