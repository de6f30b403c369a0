// kinlume-stream's recordings: read back by Python's csv module and pandas,
// surviving a SIGKILL with complete rows and a replayable raw file, keeping
// every frame of a full datagram at 240 Hz, and reporting a failed write.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <sstream>
#include <set>
#include <thread>

#include "ProcessRunner.h"
#include "ToolFixtures.h"
#include "tools/common/RawRecording.h"
#include "tools/sim/SimServer.h"
#include "tools/wire/Wire.h"

namespace kinlume::e2e {
namespace {

// Runs kinlume-stream with its recording options and reads the files back by means that do not
// share its writer: a Python script, plain column counts, the raw-recording reader and a small CSV
// parser. Most runs take their frames from --simulate. Where the input itself matters, a test cuts
// or writes a raw file and a sim::SimServer in this process replays it to the tool. Each test
// works in a TempDir of its own, and the one that ignores SIGXFSZ puts the old action back at its
// end.
const std::string kPython = "/usr/bin/python3";
const std::string kChecker = std::string(KINLUME_TESTS_DIR) + "/tools/python/check_recording.py";

// The error value of file_size is the largest uintmax_t and would pass any "large enough" test, so
// a file not created yet is reported as 0 bytes.
uintmax_t Size(const std::string& path) {
    std::error_code ignored;
    uintmax_t size = std::filesystem::file_size(path, ignored);
    return size == static_cast<uintmax_t>(-1) ? 0 : size;
}

// Counts commas without regard to quotes: "a,b,c" gives 3, and so would a quoted cell with two
// commas in it. It suits the simulator's plain names; CsvCells() below is for names that need
// quoting.
size_t Columns(const std::string& line) { return static_cast<size_t>(std::count(line.begin(), line.end(), ',')) + 1; }

TEST(StreamRecording, CsvAndSidecarReadBackInPython) {
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // The run's wall-clock window: every arrival time must lie within it.
    auto utcNow = [] {
        // Arrival times are UTC, so the window needs the wall clock; a steady_clock reading has no
        // relation to them.
        return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
    };
    // Taken before the child starts, and its partner after the child has ended, so the window
    // spans the whole run.
    const std::string started = utcNow();
    ProcessResult r =
        RunProcess({kStream, "--simulate", "-r", "240", "-n", "240", "--record", dir / "run.csv", "--json"}, kTimeout);
    const std::string ended = utcNow();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    {
        // The inner block closes the stream, and so writes out its buffer, before the checker
        // opens the file.
        std::ofstream lines(dir / "run.jsonl");
        lines << r.out;
    }
#ifdef __linux__
    // The source of arrival times that the checker is told to expect differs by platform.
    const std::string source = "kernel";
#else
    const std::string source = "host";
#endif
    ProcessResult check = RunProcess({kPython, kChecker, dir / "run.csv", "--window", started, ended, "--json",
                                      dir / "run.jsonl", "--source", source},
                                     kTimeout);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("ok\n"), std::string::npos) << check.out;
    // A missing pandas does not fail the test; the message keeps the smaller coverage visible in
    // the log.
    if (check.out.find("pandas: not installed") != std::string::npos) std::printf("pandas is not installed: its part was skipped\n");
}

TEST(StreamRecording, WideRowsAndJsonLines) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    ProcessResult r = RunProcess({kStream, "--simulate", "-n", "50", "--record", dir / "wide.csv", "--wide", "--json"}, kTimeout);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // stdout holds only JSON lines, one per frame; the rest went to stderr.
    std::stringstream out(r.out);
    size_t frames = 0;
    nlohmann::json last;
    for (std::string line; std::getline(out, line); ++frames) {
        last = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(last.is_discarded()) << line;
        ASSERT_TRUE(last.contains("frame") && last.contains("rigid_bodies")) << line;
    }
    EXPECT_EQ(frames, 50u);
    EXPECT_EQ(last["rigid_bodies"][0]["name"], "RigidBody1") << last.dump();
    EXPECT_EQ(last["rigid_bodies"][0]["position_m"].size(), 3u);
    EXPECT_NE(r.err.find("Model definitions:"), std::string::npos);

    std::vector<std::string> lines = Lines(dir / "wide.csv");
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[0].rfind("frame,time_s,arrival_utc_ns,timecode,RigidBody1:x_m,RigidBody1:y_m,RigidBody1:z_m,", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(",Skeleton1_Segment1:qw,"), std::string::npos) << lines[0];
    for (size_t i = 1; i < lines.size(); ++i) ASSERT_EQ(Columns(lines[i]), Columns(lines[0])) << "row " << i;
}

TEST(StreamRecording, AKilledRecordingLeavesCompleteRowsAndAReplayableRawFile) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string csv = dir / "run.csv";
    const std::string raw = dir / "run.raw";
    // Set on the async thread by RunProcess's callback and polled here, so it must be atomic.
    std::atomic<pid_t> pid{-1};
    auto run = std::async(std::launch::async, [&] {
        return RunProcess({kStream, "--simulate", "-r", "500", "-t", "30", "--record", csv, "--record-raw", raw, "--plain"}, kTimeout,
                          [&](pid_t started) { pid = started; });
    });
    // Kill it once a few flushes have reached both files.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Both files have to reach the size, since the checks below need enough complete records in
    // each. A failed start ends at the deadline instead of hanging.
    while ((Size(csv) < 300000 || Size(raw) < 300000) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Guards the kill: a pid of -1 would address every process this user may signal.
    ASSERT_GT(pid.load(), 0);
    kill(pid.load(), SIGKILL);
    // Returns once the child is gone, after which the files no longer change.
    ProcessResult r = run.get();
    ASSERT_GE(Size(csv), 300000u) << "the recording was not flushed: " << r.err;

    // The files are written in whole records, but a SIGKILL that lands
    // inside a write(2) can still cut its last record short: every record
    // before the last one must be complete and readable.
    for (const std::string& path : {csv, dir / "run-markers.csv"}) {
        std::vector<std::string> lines = Lines(path);
        // More than 100 lines also means that the file is not empty, which all.back() below relies
        // on.
        ASSERT_GT(lines.size(), 100u) << path;
        // The split lines do not tell whether the last one ended in a newline, so the bytes are
        // read once more.
        std::string all;
        {
            std::ifstream in(path, std::ios::binary);
            all.assign(std::istreambuf_iterator<char>(in), {});
        }
        // Without a final newline the last row may be cut and is left out: of 500 lines, rows 1 to
        // 498 are compared with the header.
        const size_t complete = all.back() == '\n' ? lines.size() : lines.size() - 1;
        for (size_t i = 1; i < complete; ++i) ASSERT_EQ(Columns(lines[i]), Columns(lines[0])) << path << " row " << i;
    }

    std::vector<tools::RawDatagram> datagrams;
    std::string error;
    std::string warning;
    ASSERT_TRUE(tools::ReadRawRecording(raw, datagrams, error, warning)) << error;
    // The warning may be absent, as the kill can also fall between two records; if there is one,
    // it must be about the cut end.
    if (!warning.empty()) {
        EXPECT_NE(warning.find("ends inside a datagram"), std::string::npos) << warning;
    }
    EXPECT_GT(datagrams.size(), 100u);

    // A file cut inside a datagram still replays its complete part, with a warning.
    std::filesystem::copy_file(raw, dir / "cut.raw");
    // Taking 7 bytes off the copy forces the incomplete end that the kill only sometimes leaves,
    // so from here on the warning is required.
    std::filesystem::resize_file(dir / "cut.raw", Size(raw) - 7);
    sim::SimOptions options = UnicastSim();
    options.replayFile = dir / "cut.raw";
    sim::SimServer replay(options);
    ASSERT_TRUE(replay.Start(error)) << error;
    EXPECT_NE(replay.ReplayWarning().find("ends inside a datagram"), std::string::npos) << replay.ReplayWarning();
    // Asks for 20 frames, far fewer than the file's more than 100 datagrams, so the tool can
    // finish by itself before the cut end matters.
    ProcessResult played = RunProcess({kStream, "-u", "-p", std::to_string(replay.CommandPort()), "-n", "20", "--plain"}, kTimeout);
    EXPECT_EQ(played.exitCode, 0) << played.out << played.err;
    // The same file given to the simulator program, which must pass the warning on to its user.
    ProcessResult sim = RunProcess({kSim, "--replay", dir / "cut.raw", "-u", "-p", "0", "-t", "0.2"}, kTimeout);
    EXPECT_NE(sim.err.find("warning: "), std::string::npos) << sim.err;
}

TEST(StreamRecording, FullFramesAt240HzAreAllRecorded) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    ProcessResult r = RunProcess({kStream, "--simulate", "--full", "-r", "240", "-n", "576", "--record", dir / "full.csv",
                                  "--record-raw", dir / "full.raw", "--plain"},
                                 kTimeout);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("dropped"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Recorded 576 frames in"), std::string::npos) << r.out;
    // Every frame the client showed has its rows.
    std::vector<std::string> lines = Lines(dir / "full.csv");
    std::set<std::string> frames;
    for (size_t i = 1; i < lines.size(); ++i) frames.insert(lines[i].substr(0, lines[i].find(',')));
    EXPECT_EQ(frames.size(), 576u);
}

TEST(StreamRecording, AFailedWriteIsReportedWithExitCode1) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // The shell caps the file size; the write fails with EFBIG instead of a signal.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    const std::string command = "ulimit -f 64 && exec " + kStream + " --simulate --full -n 300 --plain --record " + (dir / "run.csv");
    ProcessResult r = RunProcess({"/bin/sh", "-c", command}, kTimeout);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("writing " + (dir / "run.csv") + " failed: File too large"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Recorded"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kinlume::e2e
