// kinlume-stream's recordings: read back by Python's csv module and pandas,
// surviving a SIGKILL with complete rows and a replayable raw file, keeping
// every frame of a full datagram at 240 Hz, reporting a failed write when it
// happens, and writing server texts as text that no spreadsheet runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <sstream>
#include <set>
#include <thread>

#include "support/ProcessRunner.h"
#include "ToolFixtures.h"
#include "support/Sanitizers.h"
#include "tools/formats/RawRecording.h"
#include "tools/sim/Scene.h"
#include "tools/sim/SimServer.h"
#include "tools/wire/Wire.h"

namespace kinlume::test {
namespace {

const std::string kPython = "/usr/bin/python3";
const std::string kChecker = std::string(KINLUME_TESTS_DIR) + "/tools/stream/python/check_recording.py";

uintmax_t Size(const std::string& path) {
    std::error_code ignored;
    uintmax_t size = std::filesystem::file_size(path, ignored);
    return size == static_cast<uintmax_t>(-1) ? 0 : size;
}

size_t Columns(const std::string& line) { return static_cast<size_t>(std::count(line.begin(), line.end(), ',')) + 1; }

TEST(StreamRecording, CsvAndSidecarReadBackInPython) {
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // The run's wall-clock window: every arrival time must lie within it.
    auto utcNow = [] {
        return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
    };
    const std::string started = utcNow();
    ProcessResult r =
        RunProcess({kStream, "--simulate", "-r", "240", "-n", "240", "--record", dir / "run.csv", "--json"}, kTimeout);
    const std::string ended = utcNow();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    {
        std::ofstream lines(dir / "run.jsonl");
        lines << r.out;
    }
#ifdef __linux__
    const std::string source = "kernel";
#else
    const std::string source = "host";
#endif
    ProcessResult check = RunProcess({kPython, kChecker, dir / "run.csv", "--window", started, ended, "--json",
                                      dir / "run.jsonl", "--source", source},
                                     kTimeout);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("ok\n"), std::string::npos) << check.out;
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
    // Skeleton segments are grouped under their skeleton, with their names, as in the CSV.
    EXPECT_EQ(last["rigid_bodies"].size(), 3u) << last.dump();
    ASSERT_EQ(last["skeletons"].size(), 1u) << last.dump();
    EXPECT_EQ(last["skeletons"][0]["id"], 1);
    EXPECT_EQ(last["skeletons"][0]["name"], "Skeleton1");
    ASSERT_EQ(last["skeletons"][0]["segments"].size(), 5u);
    EXPECT_EQ(last["skeletons"][0]["segments"][0]["name"], "Skeleton1_Segment1");
    EXPECT_EQ(last["skeletons"][0]["segments"][4]["quaternion"].size(), 4u);
    EXPECT_NE(r.err.find("Model definitions:"), std::string::npos);

    std::vector<std::string> lines = Lines(dir / "wide.csv");
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[0].rfind("frame,time_s,arrival_utc_ns,timecode,latency_ms,RigidBody1:x_m,RigidBody1:y_m,RigidBody1:z_m,", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(",Skeleton1_Segment1:qw,"), std::string::npos) << lines[0];
    for (size_t i = 1; i < lines.size(); ++i) ASSERT_EQ(Columns(lines[i]), Columns(lines[0])) << "row " << i;
}

TEST(StreamRecording, AKilledRecordingLeavesCompleteRowsAndAReplayableRawFile) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string csv = dir / "run.csv";
    const std::string raw = dir / "run.raw";
    std::atomic<pid_t> pid{-1};
    auto run = std::async(std::launch::async, [&] {
        return RunProcess({kStream, "--simulate", "-r", "500", "-t", "30", "--record", csv, "--record-raw", raw, "--plain"}, kTimeout,
                          [&](pid_t started) { pid = started; });
    });
    // Kill it once a few flushes have reached both files.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((Size(csv) < 300000 || Size(raw) < 300000) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(pid.load(), 0);
    kill(pid.load(), SIGKILL);
    ProcessResult r = run.get();
    ASSERT_GE(Size(csv), 300000u) << "the recording was not flushed: " << r.err;

    // The files are written in whole records, but a SIGKILL that lands
    // inside a write(2) can still cut its last record short: every record
    // before the last one must be complete and readable.
    for (const std::string& path : {csv, dir / "run-markers.csv"}) {
        std::vector<std::string> lines = Lines(path);
        ASSERT_GT(lines.size(), 100u) << path;
        std::string all;
        {
            std::ifstream in(path, std::ios::binary);
            all.assign(std::istreambuf_iterator<char>(in), {});
        }
        const size_t complete = all.back() == '\n' ? lines.size() : lines.size() - 1;
        for (size_t i = 1; i < complete; ++i) ASSERT_EQ(Columns(lines[i]), Columns(lines[0])) << path << " row " << i;
    }

    std::vector<tools::RawDatagram> datagrams;
    std::string error;
    std::string warning;
    ASSERT_TRUE(tools::ReadRawRecording(raw, datagrams, error, warning)) << error;
    if (!warning.empty()) {
        EXPECT_NE(warning.find("ends inside a datagram"), std::string::npos) << warning;
    }
    EXPECT_GT(datagrams.size(), 100u);

    // A file cut inside a datagram still replays its complete part, with a warning.
    std::filesystem::copy_file(raw, dir / "cut.raw");
    std::filesystem::resize_file(dir / "cut.raw", Size(raw) - 7);
    sim::SimOptions options = UnicastSim();
    options.replayFile = dir / "cut.raw";
    sim::SimServer replay(options);
    ASSERT_TRUE(replay.Start(error)) << error;
    EXPECT_NE(replay.ReplayWarning().find("ends inside a datagram"), std::string::npos) << replay.ReplayWarning();
    ProcessResult played = RunProcess({kStream, "-u", "-p", std::to_string(replay.CommandPort()), "-n", "20", "--plain"}, kTimeout);
    EXPECT_EQ(played.exitCode, 0) << played.out << played.err;
    ProcessResult sim = RunProcess({kSim, "--replay", dir / "cut.raw", "-u", "-p", "0", "-t", "0.2"}, kTimeout);
    EXPECT_NE(sim.err.find("warning: "), std::string::npos) << sim.err;
}

TEST(StreamRecording, FullFramesAt240HzAreAllRecorded) {
    SKIP_WHEN_SANITIZED();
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

TEST(StreamRecording, AFailedWriteIsReportedWhenItHappensAndFailsTheRun) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // The shell caps the file size; the write fails with EFBIG instead of a signal.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    struct Case {
        std::string option;
        std::string file;
        std::string stopped;
    };
    for (const Case& c : {Case{"--record", dir / "run.csv", "the CSV recording has stopped"},
                          Case{"--record-raw", dir / "run.raw", "the raw recording has stopped"}}) {
        const std::string command = "ulimit -f 64 && exec " + kStream + " --simulate --full -t 60 --plain " + c.option + " " + c.file;
        // The failure is told while the run goes on, and the status lines after it are marked;
        // then a Ctrl-C ends the run, which still exits 1.
        bool interrupted = false;
        ProcessResult r = RunProcess({"/bin/sh", "-c", command}, kTimeout, {}, [&](pid_t pid, const ProcessResult& sofar) {
            const size_t told = sofar.err.find(c.stopped);
            if (!interrupted && told != std::string::npos && sofar.out.find("[recording failed]") != std::string::npos) {
                interrupted = true;
                kill(pid, SIGINT);
            }
        });
        EXPECT_TRUE(interrupted) << c.option << ": the failure was not told during the run: " << r.err;
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << c.option << ": " << r.out << r.err;
        EXPECT_NE(r.err.find("writing " + c.file + " failed: File too large; " + c.stopped), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("did not keep up"), std::string::npos) << "a failed disk is no slow disk: " << r.err;
        EXPECT_EQ(r.out.find("Recorded"), std::string::npos) << r.out;
    }
    sigaction(SIGXFSZ, &previous, nullptr);
}

// Reads the cells of CSV text, quoted cells unquoted.
std::vector<std::vector<std::string>> CsvCells(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    std::vector<std::vector<std::string>> rows(1);
    std::string cell;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') cell += text[++i];
            else if (c == '"') quoted = false;
            else cell += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',' || c == '\n') {
            rows.back().push_back(std::move(cell));
            cell.clear();
            if (c == '\n') rows.emplace_back();
        } else {
            cell += c;
        }
    }
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

// A recording whose model definitions and marker sets carry hostile names,
// replayed to kinlume-stream --record.
TEST(StreamRecording, ServerTextsReachTheCsvAsTextNeverAsFormulas) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::vector<std::string> hostile = {"=cmd|' /C calc'!A0", "@HYPERLINK(\"http://x\")", "+1+1", "-2-2", "\tTab",
                                              "back\\x0Aslash", "new\nline"};
    // As they must appear: a leading quote before a formula's first character,
    // a backslash written as two, so that the literal "\x0A" differs from a newline.
    const std::vector<std::string> shown = {"'=cmd|' /C calc'!A0", "'@HYPERLINK(\"http://x\")", "'+1+1", "'-2-2", "\\x09Tab",
                                            "back\\\\x0Aslash", "new\\x0Aline"};
    {
        std::vector<wire::ModelDef> models;
        for (size_t i = 0; i < hostile.size(); ++i) {
            wire::RigidBodyDef body;
            body.name = hostile[i];
            body.id = static_cast<int32_t>(i + 1);
            body.parentId = -1;
            models.push_back(body);
        }
        sim::SceneConfig config;
        config.rigidBodies = static_cast<int>(hostile.size());
        config.skeletons = 0;
        sim::Scene scene(config);
        std::ofstream raw(dir / "hostile.raw", std::ios::binary);
        raw.write(tools::RAW_MAGIC_FIRST_LAYOUT, sizeof tools::RAW_MAGIC_FIRST_LAYOUT);
        WriteRawRecord(raw, 0, wire::MakePacket(KIN_MODELS_REPLY, wire::EncodeModelDefinitions(models, {3, 0})));
        for (uint64_t index = 0; index < 400; ++index) {
            // The scene's own record, its first marker set renamed before it is encoded.
            auto& frame = const_cast<sFrameOfMocapData&>(scene.Build(index));
            std::snprintf(frame.MarkerSets[0].MarkerSetName, sizeof frame.MarkerSets[0].MarkerSetName, "%s", hostile[0].c_str());
            WriteRawRecord(raw, index * 5000, wire::MakePacket(KIN_FRAME, wire::EncodeFrame(frame, {3, 0})));
        }
    }
    // A replay plays once: each recording gets a server of its own.
    auto recordReplay = [&](std::vector<std::string> record) {
        sim::SimOptions options = UnicastSim("3.0");
        options.replayFile = dir / "hostile.raw";
        options.replayDelayMs = 0;
        sim::SimServer server(options);
        std::string error;
        if (!server.Start(error)) return ProcessResult{-1, false, "", error};
        std::vector<std::string> args{kStream, "-u", "-p", std::to_string(server.CommandPort()), "-n", "20", "--plain"};
        args.insert(args.end(), record.begin(), record.end());
        return RunProcess(args, kTimeout);
    };
    ProcessResult tall = recordReplay({"--record", dir / "tall.csv"});
    ASSERT_EQ(tall.exitCode, 0) << tall.err;
    ProcessResult wide = recordReplay({"--record", dir / "wide.csv", "--wide"});
    ASSERT_EQ(wide.exitCode, 0) << wide.err;

    auto rows = CsvCells(dir / "tall.csv");
    ASSERT_GT(rows.size(), 1u);
    const size_t nameColumn = std::find(rows[0].begin(), rows[0].end(), "name") - rows[0].begin();
    const size_t xColumn = std::find(rows[0].begin(), rows[0].end(), "x_m") - rows[0].begin();
    ASSERT_LT(nameColumn, rows[0].size());
    std::set<std::string> names;
    bool negativeNumber = false;
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), rows[0].size()) << "row " << i;
        names.insert(rows[i][nameColumn]);
        // Numbers stay numbers, a minus sign included.
        negativeNumber = negativeNumber || rows[i][xColumn].rfind("-", 0) == 0;
        EXPECT_NE(rows[i][xColumn].front(), '\'') << rows[i][xColumn];
    }
    EXPECT_TRUE(negativeNumber) << "the scene has bodies at negative x";
    for (const std::string& name : shown) EXPECT_TRUE(names.count(name)) << "no rows named " << name;

    auto markers = CsvCells(dir / "tall-markers.csv");
    const size_t kindColumn = std::find(markers[0].begin(), markers[0].end(), "kind") - markers[0].begin();
    const size_t setName = std::find(markers[0].begin(), markers[0].end(), "name") - markers[0].begin();
    bool setShown = false;
    for (size_t i = 1; i < markers.size(); ++i)
        setShown = setShown || (markers[i][kindColumn] == "marker_set" && markers[i][setName] == shown[0]);
    EXPECT_TRUE(setShown) << "the marker set's name is not written as text";

    auto header = CsvCells(dir / "wide.csv")[0];
    for (const std::string& name : shown)
        EXPECT_NE(std::find(header.begin(), header.end(), name + ":x_m"), header.end()) << name << ":x_m";
}

}  // namespace
}  // namespace kinlume::test
