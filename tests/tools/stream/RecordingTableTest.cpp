// Every recording format of kinlume-stream run alike against the simulator,
// each read back by its own reader: under load every frame is kept, a killed
// recording reads up to its last flush, and a write that fails (a folder
// that is not there, a file-size limit, a disk that fills) is told when it
// happens, in the failed write's own words, marks the status and fails the
// run, without counting the frames that follow as dropped.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "RecordingReaders.h"
#include "ToolFixtures.h"
#include "support/ProcessRunner.h"
#include "support/Sanitizers.h"
#include "tools/sim/Scene.h"
#include "tools/sim/SimServer.h"

namespace kinlume::test {
namespace {

struct Format {
    std::string name;                  // as the messages call it: "the CSV recording"
    std::string option;
    std::string file;                  // in the test's folder
    std::vector<std::string> extra;    // options that go with it
    Reading (*read)(const std::string& path, bool cut);
    const char* items;                 // what the closing line counts
    // The load: a scene at 240 Hz, and the frames asked for.
    std::vector<std::string> scene;
    long frames;
    // When a recording has been written long enough to be killed.
    std::function<bool(const std::string& path)> flushed;
    // What else the format's file must allow once killed, or once loaded.
    std::function<void(const std::string& path, const TempDir& dir)> afterKill;
    std::function<void(const std::string& path)> afterLoad;
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

std::vector<Format> Formats() {
    return {
        {"CSV", "--record", "run.csv", {}, ReadCsvFile, "frames", {"--full"}, 576,
         [](const std::string& path) { return FileSize(path) >= 300000 && FileSize(path.substr(0, path.size() - 4) + "-markers.csv") >= 300000; },
         nullptr, nullptr},
        {"raw", "--record-raw", "run.raw", {}, ReadRawFile, "datagrams", {"--full"}, 576,
         [](const std::string& path) { return FileSize(path) >= 300000; },
         [](const std::string& path, const TempDir& dir) {
             // A file cut inside a datagram still replays its complete part, with a warning.
             std::filesystem::copy_file(path, dir / "cut.raw");
             std::filesystem::resize_file(dir / "cut.raw", FileSize(path) - 7);
             sim::SimOptions options = UnicastSim();
             options.replayFile = dir / "cut.raw";
             sim::SimServer replay(options);
             std::string error;
             ASSERT_TRUE(replay.Start(error)) << error;
             EXPECT_NE(replay.ReplayWarning().find("ends inside a datagram"), std::string::npos) << replay.ReplayWarning();
             ProcessResult played = RunProcess({kStream, "-u", "-p", std::to_string(replay.CommandPort()), "-n", "20", "--plain"}, kTimeout);
             EXPECT_EQ(played.exitCode, 0) << played.out << played.err;
             ProcessResult sim = RunProcess({kSim, "--replay", dir / "cut.raw", "-u", "-p", "0", "-t", "0.2"}, kTimeout);
             EXPECT_NE(sim.err.find("warning: "), std::string::npos) << sim.err;
         },
         nullptr},
        {"MCAP", "--record-mcap", "run.mcap", {"--mcap-compression", "zstd"},
         [](const std::string& path, bool cut) { return ReadMcapFile(path, cut, "zstd"); }, "frames", {"--rigid-bodies", "40"}, 2400,
         [](const std::string& path) { return FileSize(path) >= 3000000; },
         [](const std::string& path, const TempDir& dir) {
             // No summary: the indexed reader refuses it, the streaming reader reads every whole chunk.
             EXPECT_EQ(CheckMcap({"indexed", path, "zstd"}).exitCode, 1);
             ProcessResult stream = CheckMcap({"stream", path});
             ASSERT_EQ(stream.exitCode, 0) << stream.err;
             std::vector<int64_t> frames = ExpectScene(stream.out, SceneAt(500));
             ExpectConsecutive(frames);
             // The rewrite has a summary again, with the same frames.
             const std::string recovered = dir / "recovered.mcap";
             ProcessResult rewrite = RunProcess({kStream, "--recover-mcap", path, recovered}, kTimeout);
             ASSERT_EQ(rewrite.exitCode, 0) << rewrite.out << rewrite.err;
             EXPECT_NE(rewrite.out.find("Recovered " + std::to_string(3 * frames.size()) + " messages"), std::string::npos) << rewrite.out;
             ProcessResult again = CheckMcap({"indexed", recovered, "zstd"});
             ASSERT_EQ(again.exitCode, 0) << again.err;
             EXPECT_EQ(ExpectScene(again.out, SceneAt(500)), frames);
             // A file cut inside a chunk loses that chunk only.
             std::filesystem::copy_file(recovered, dir / "cut.mcap");
             std::filesystem::resize_file(dir / "cut.mcap", FileSize(recovered) / 2);
             ProcessResult cut = RunProcess({kStream, "--recover-mcap", dir / "cut.mcap", dir / "cut-recovered.mcap"}, kTimeout);
             ASSERT_EQ(cut.exitCode, 0) << cut.err;
             EXPECT_NE(cut.out.find("the file ends inside a record"), std::string::npos) << cut.out;
             ProcessResult cutCheck = CheckMcap({"indexed", dir / "cut-recovered.mcap", "zstd"});
             ASSERT_EQ(cutCheck.exitCode, 0) << cutCheck.err;
             std::vector<int64_t> kept = ExpectScene(cutCheck.out, SceneAt(500));
             EXPECT_GT(kept.size(), 0u);
             EXPECT_LT(kept.size(), frames.size());
         },
         [](const std::string& path) {
             // Every transform is the scene's (the frames are those the client received).
             ProcessResult check = CheckMcap({"indexed", path, "zstd"});
             ASSERT_EQ(check.exitCode, 0) << check.err;
             sim::SceneConfig config = SceneAt(240);
             config.rigidBodies = 40;
             EXPECT_EQ(ExpectScene(check.out, config).size(), 2400u);
         }},
        {"C3D", "--record-c3d", "run.c3d", {}, ReadC3dFile, "frames", {"--rigid-bodies", "40", "--marker-sets", "40"}, 2400,
         // Once two flushes have counted frames in the header.
         [](const std::string& path) { return ReadC3d(path).frames.size() >= 600; },
         [](const std::string& path, const TempDir&) {
             const C3dFile c = ReadC3d(path);
             sim::Scene scene(SceneAt(500));
             EXPECT_EQ(CompareC3dFrame(c, c.frames.size() - 1, scene, 1.0), "");
         },
         [](const std::string& path) { EXPECT_EQ(ReadC3d(path).points, 40 * 4 + 40 * 4 + 16 + 5 * 4); }},
    };
}

class Recording : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        if (GetParam().name == "MCAP" && !McapReaderMissing().empty()) GTEST_SKIP() << McapReaderMissing();
    }
    // kinlume-stream with the simulator and this format's recording into `path`.
    std::vector<std::string> Args(std::vector<std::string> run, const std::string& path) const {
        std::vector<std::string> args{kStream, "--simulate"};
        args.insert(args.end(), run.begin(), run.end());
        args.push_back(GetParam().option);
        args.push_back(path);
        args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
        args.push_back("--plain");
        return args;
    }
    std::string Command(const std::vector<std::string>& args) const {
        std::string command = "exec";
        for (const std::string& arg : args) command += " " + arg;
        return command;
    }

    TempDir dir;
};

// The queues hold more than these runs' frames: a build that writes slower
// than they come still keeps every one, and only needs longer to finish.
TEST_P(Recording, UnderLoadEveryFrameIsKept) {
    SKIP_WHEN_SANITIZED();
    const Format& f = GetParam();
    const std::string path = dir / f.file;
    std::vector<std::string> run = {"-r", "240", "-n", std::to_string(f.frames)};
    run.insert(run.end(), f.scene.begin(), f.scene.end());
    ProcessResult r = RunProcess(Args(run, path), 4 * kTimeout);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("dropped"), std::string::npos) << r.err;
    if (std::string(f.items) == "frames") {
        EXPECT_NE(r.out.find("Recorded " + std::to_string(f.frames) + " frames"), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find(std::string(" ") + f.items + " "), std::string::npos) << r.out;
    const Reading reading = f.read(path, false);
    ASSERT_EQ(reading.error, "");
    // Every frame the client showed is in the file (a raw recording also
    // keeps frames that came while the run ended; a C3D file keeps the
    // place of a frame the client missed).
    const std::set<int64_t> frames(reading.frames.begin(), reading.frames.end());
    EXPECT_EQ(frames.size(), reading.frames.size()) << "a frame recorded twice";
    EXPECT_GE(frames.size(), static_cast<size_t>(f.frames));
    if (f.afterLoad) f.afterLoad(path);
}

TEST_P(Recording, AKilledRecordingReadsUpToItsLastFlush) {
    const Format& f = GetParam();
    const std::string path = dir / f.file;
    std::atomic<pid_t> pid{-1};
    auto run = std::async(std::launch::async, [&] {
        return RunProcess(Args({"-r", "500", "-t", "30"}, path), kTimeout, [&](pid_t started) { pid = started; });
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!f.flushed(path) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(pid.load(), 0);
    kill(pid.load(), SIGKILL);
    ProcessResult r = run.get();
    ASSERT_TRUE(f.flushed(path)) << "the recording was not written as it went: " << r.err;
    // A SIGKILL that lands inside a write(2) may cut the last record: every
    // record before it is complete and readable.
    const Reading reading = f.read(path, true);
    ASSERT_EQ(reading.error, "");
    EXPECT_GT(reading.frames.size(), 100u);
    for (size_t i = 1; i < reading.frames.size(); ++i) ASSERT_LT(reading.frames[i - 1], reading.frames[i]) << "at " << i;
    if (f.afterKill) f.afterKill(path, dir);
}

TEST_P(Recording, AFileThatCannotBeMadeGivesExit1) {
    const Format& f = GetParam();
    {
        std::ofstream plain(dir / "plain");
    }
    const std::pair<std::string, std::string> cases[] = {
        {dir / ("missing/" + f.file), "No such file or directory"},
        {dir / ("plain/" + f.file), "Not a directory"},
    };
    for (const auto& [path, reason] : cases) {
        ProcessResult r = RunProcess(Args({"-n", "10"}, path), kTimeout);
        EXPECT_EQ(r.exitCode, 1) << path << " (a crash gives -1): " << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << "a sanitizer's report (its exit code is 1 too): " << r.err;
        EXPECT_NE(r.err.find("kinlume-stream: cannot create " + path + ": " + reason), std::string::npos) << r.err;
    }
}

// A file-size limit makes a write fail while the run goes on: the failure is
// told then, and the status lines after it are marked; then a Ctrl-C ends
// the run, which still exits 1.
TEST_P(Recording, AFailedWriteIsToldWhenItHappensAndFailsTheRun) {
    const Format& f = GetParam();
    const std::string path = dir / f.file;
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    const std::string stopped = "; the " + f.name + " recording has stopped";
    bool interrupted = false;
    ProcessResult r = RunProcess({"/bin/sh", "-c", "ulimit -f 256 && " + Command(Args({"--full", "-r", "500", "-t", "60"}, path))},
                                 kTimeout, {}, [&](pid_t pid, const ProcessResult& sofar) {
                                     if (!interrupted && sofar.err.find(stopped) != std::string::npos &&
                                         sofar.out.find("[recording failed]") != std::string::npos) {
                                         interrupted = true;
                                         kill(pid, SIGINT);
                                     }
                                 });
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_TRUE(interrupted) << "the failure was not told during the run: " << r.err;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("writing " + path + " failed: File too large" + stopped), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("did not keep up"), std::string::npos) << "a failed disk is no slow disk: " << r.err;
    EXPECT_EQ(r.out.find("Recorded"), std::string::npos) << r.out;
}

// A small file system of its own, in a private mount namespace, fills up for
// real: the system's "no space" is said in a user's words.
TEST_P(Recording, AFullDiskIsSaidSo) {
    const Format& f = GetParam();
    const std::string mount = dir / "small";
    std::filesystem::create_directory(mount);
    const std::string fill = "mount -t tmpfs -o size=64k none " + mount;
    ProcessResult probe = RunProcess({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", fill}, kTimeout);
    if (probe.exitCode != 0) GTEST_SKIP() << "no private mount namespace here (" << probe.err << ")";
    const std::string path = mount + "/" + f.file;
    ProcessResult full =
        RunProcess({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", fill + " && " + Command(Args({"--full", "-r", "500", "-t", "2"}, path))},
                   kTimeout);
    EXPECT_EQ(full.exitCode, 1) << full.out << full.err;
    EXPECT_NE(full.err.find("writing " + path + " failed: disk full; the " + f.name + " recording has stopped"), std::string::npos)
        << full.err;
    EXPECT_EQ(full.out.find("Recorded"), std::string::npos) << full.out;
}

INSTANTIATE_TEST_SUITE_P(Formats, Recording, ::testing::ValuesIn(Formats()),
                         [](const ::testing::TestParamInfo<Format>& info) { return info.param.name; });

}  // namespace
}  // namespace kinlume::test
