// kinlume-stream --record-mcap, read back by the MCAP project's own reader
// (@mcap/core, through tests/tools/formats/mcap/check_mcap.js): the file's structure,
// every transform against the simulator's scene, a killed recording read by
// the streaming reader and recovered, a fast stream kept whole, and failed
// writes reported.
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
#include "ToolFixtures.h"
#include "support/Sanitizers.h"
#include "tools/sim/Scene.h"

namespace kinlume::test {
namespace {

const std::string kCheckDir = std::string(KINLUME_TESTS_DIR) + "/tools/formats/mcap";

// The node program, or "" when node or the check's packages are missing.
std::string Node() {
    if (!std::filesystem::exists(kCheckDir + "/node_modules/@mcap/core") ||
        !std::filesystem::exists(kCheckDir + "/node_modules/@foxglove/wasm-zstd"))
        return "";
    for (const char* path : {"/usr/bin/node", "/usr/local/bin/node"})
        if (std::filesystem::exists(path)) return path;
    return "";
}

#define SKIP_WITHOUT_NODE()                                                                                          \
    const std::string node = Node();                                                                                 \
    if (node.empty())                                                                                                \
        GTEST_SKIP() << "node or the MCAP check's packages are missing: run npm ci in " << kCheckDir;

ProcessResult Check(const std::string& node, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {node, kCheckDir + "/check_mcap.js"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, kTimeout);
}

uintmax_t Size(const std::string& path) {
    std::error_code ignored;
    uintmax_t size = std::filesystem::file_size(path, ignored);
    return size == static_cast<uintmax_t>(-1) ? 0 : size;
}

// Compares every frame line of the check with the scene the simulator built
// for that frame number; returns the frame numbers in order.
std::vector<int64_t> ExpectScene(const std::string& out, sim::SceneConfig config) {
    sim::Scene scene(config);
    std::vector<int64_t> frames;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("{", 0) != 0) continue;
        nlohmann::json f = nlohmann::json::parse(line);
        const int64_t number = f["frame"].get<int64_t>();
        frames.push_back(number);
        const sFrameOfMocapData& want = scene.Build(static_cast<uint64_t>(number - config.firstFrame));
        std::vector<std::pair<std::string, const sRigidBodyData*>> bodies;
        for (int i = 0; i < want.nRigidBodies; ++i) bodies.emplace_back("RigidBody" + std::to_string(i + 1), &want.RigidBodies[i]);
        for (int s = 0; s < want.nSkeletons; ++s)
            for (int j = 0; j < want.Skeletons[s].nRigidBodies; ++j)
                bodies.emplace_back("Skeleton" + std::to_string(s + 1) + "_Segment" + std::to_string(j + 1), &want.Skeletons[s].RigidBodies[j]);
        const nlohmann::json& got = f["transforms"];
        if (got.size() != bodies.size()) {
            ADD_FAILURE() << "frame " << number << ": " << got.size() << " transforms, the scene has " << bodies.size() << " bodies";
            return frames;
        }
        for (size_t i = 0; i < bodies.size(); ++i) {
            const sRigidBodyData& b = *bodies[i].second;
            const float expected[7] = {b.x, b.y, b.z, b.qx, b.qy, b.qz, b.qw};
            if (got[i][0] != bodies[i].first) {
                ADD_FAILURE() << "frame " << number << " transform " << i << " is " << got[i][0] << ", not " << bodies[i].first;
                return frames;
            }
            for (int k = 0; k < 7; ++k) {
                if (got[i][k + 1].get<float>() != expected[k]) {
                    ADD_FAILURE() << "frame " << number << " " << bodies[i].first << " value " << k << ": " << got[i][k + 1]
                                  << " != " << expected[k];
                    return frames;
                }
            }
        }
    }
    return frames;
}

void ExpectConsecutive(const std::vector<int64_t>& frames) {
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(frames[i], frames[i - 1] + 1) << "a frame is missing or out of order after " << frames[i - 1];
}

sim::SceneConfig SceneAt(int rate, int rigidBodies = 3) {
    sim::SceneConfig config;
    config.rate = rate;
    config.rigidBodies = rigidBodies;
    return config;
}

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
        ProcessResult check = Check(node, {"indexed", file, compression});
        ASSERT_EQ(check.exitCode, 0) << check.err;
        std::vector<int64_t> frames = ExpectScene(check.out, SceneAt(240));
        EXPECT_EQ(frames.size(), 240u);
        ExpectConsecutive(frames);
    }
}

TEST(McapRecording, AKilledRecordingIsReadUpToItsLastChunkAndRecovered) {
    SKIP_WITHOUT_NODE();
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string file = dir / "killed.mcap";
    std::atomic<pid_t> pid{-1};
    auto run = std::async(std::launch::async, [&] {
        return RunProcess({kStream, "--simulate", "-r", "500", "-t", "30", "--record-mcap", file, "--mcap-compression", "zstd", "--plain"},
                          kTimeout, [&](pid_t started) { pid = started; });
    });
    // A few chunks (one a second) reach the file before the kill.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Size(file) < 3000000 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(pid.load(), 0);
    kill(pid.load(), SIGKILL);
    ProcessResult r = run.get();
    ASSERT_GE(Size(file), 3000000u) << "the recording was not written as it went: " << r.err;

    // No summary: the indexed reader refuses it, the streaming reader reads every whole chunk.
    ProcessResult indexed = Check(node, {"indexed", file, "zstd"});
    EXPECT_EQ(indexed.exitCode, 1) << indexed.out;
    ProcessResult stream = Check(node, {"stream", file});
    ASSERT_EQ(stream.exitCode, 0) << stream.err;
    std::vector<int64_t> frames = ExpectScene(stream.out, SceneAt(500));
    EXPECT_GT(frames.size(), 100u);
    ExpectConsecutive(frames);

    // The rewrite has a summary again, with the same frames.
    const std::string recovered = dir / "recovered.mcap";
    ProcessResult rewrite = RunProcess({kStream, "--recover-mcap", file, recovered}, kTimeout);
    ASSERT_EQ(rewrite.exitCode, 0) << rewrite.out << rewrite.err;
    EXPECT_NE(rewrite.out.find("Recovered " + std::to_string(3 * frames.size()) + " messages"), std::string::npos) << rewrite.out;
    ProcessResult again = Check(node, {"indexed", recovered, "zstd"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(ExpectScene(again.out, SceneAt(500)), frames);

    // A file cut inside a chunk loses that chunk only.
    std::filesystem::copy_file(recovered, dir / "cut.mcap");
    std::filesystem::resize_file(dir / "cut.mcap", Size(recovered) / 2);
    ProcessResult cut = RunProcess({kStream, "--recover-mcap", dir / "cut.mcap", dir / "cut-recovered.mcap"}, kTimeout);
    ASSERT_EQ(cut.exitCode, 0) << cut.err;
    EXPECT_NE(cut.out.find("the file ends inside a record"), std::string::npos) << cut.out;
    ProcessResult cutCheck = Check(node, {"indexed", dir / "cut-recovered.mcap", "zstd"});
    ASSERT_EQ(cutCheck.exitCode, 0) << cutCheck.err;
    std::vector<int64_t> kept = ExpectScene(cutCheck.out, SceneAt(500));
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), frames.size());
}

TEST(McapRecording, RecoveryNeverReplacesItsInputOrAFileWithoutForce) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string in = dir / "in.mcap";
    // A kinlume-stream recording of ten frames (the MCAP fuzzer's seed).
    std::filesystem::copy_file(std::string(KINLUME_TESTS_DIR) + "/fuzz/seeds/fuzz_mcap_recover/recording-zstd.mcap", in);
    const uintmax_t size = Size(in);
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
        EXPECT_EQ(Size(in), size);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "new.mcap"));
    EXPECT_GT(Size(dir / "other.mcap"), 10000u);
}

TEST(McapRecording, FortyBodiesAt240HzForTenSecondsLoseNoFrame) {
    SKIP_WHEN_SANITIZED();
    SKIP_WITHOUT_NODE();
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string file = dir / "fast.mcap";
    // The queue holds more than the ten seconds of frames: a build that writes
    // them slower than they come (a sanitizer's) still keeps every one, and
    // only needs longer to finish.
    ProcessResult r = RunProcess({kStream, "--simulate", "-r", "240", "--rigid-bodies", "40", "-t", "10", "--record-mcap", file,
                                  "--mcap-compression", "zstd", "--plain"},
                                 4 * kTimeout);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("dropped"), std::string::npos) << r.err;
    // Every frame the client received is in the file.
    size_t at = r.out.find("kinlume-stream: ");
    at = r.out.find(" frames, ", at);
    ASSERT_NE(at, std::string::npos) << r.out;
    const size_t begin = r.out.rfind(' ', at - 1) + 1;
    const std::string received = r.out.substr(begin, at - begin);
    EXPECT_NE(r.out.find("Recorded " + received + " frames in"), std::string::npos) << r.out;
    ProcessResult check = Check(node, {"indexed", file, "zstd"});
    ASSERT_EQ(check.exitCode, 0) << check.err;
    std::vector<int64_t> frames = ExpectScene(check.out, SceneAt(240, 40));
    EXPECT_EQ(std::to_string(frames.size()), received);
    EXPECT_GT(frames.size(), 1000u);  // the stream ran (what the network lost is not this test's concern)
}

TEST(McapRecording, AFailedWriteIsReportedWithExitCode1) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    {
        std::ofstream plain(dir / "plain");
    }
    struct Case {
        std::string path;
        std::string message;
        std::string limit;   // a shell file-size limit, for a disk that fills up while recording
    };
    const Case cases[] = {
        {"/dev/full", "writing /dev/full failed: disk full", ""},
        {dir / "missing/run.mcap", "cannot create " + (dir / "missing/run.mcap") + ": No such file or directory", ""},
        {dir / "plain/run.mcap", "cannot create " + (dir / "plain/run.mcap") + ": Not a directory", ""},
        {dir / "big.mcap", "writing " + (dir / "big.mcap") + " failed: File too large", "ulimit -f 256 && "},
    };
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string command = c.limit + "exec " + kStream + " --simulate -r 500 -n 1000 --plain --record-mcap " + c.path;
        ProcessResult r = RunProcess({"/bin/sh", "-c", command}, kTimeout);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("kinlume-stream: " + c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Recorded"), std::string::npos) << r.out;
    }
    sigaction(SIGXFSZ, &previous, nullptr);
}

}  // namespace
}  // namespace kinlume::test
