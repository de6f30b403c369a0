// kinlume-sim and kinlume-stream as programs: argument errors, unusable
// addresses, recordings that must not replace files, the simulated main job,
// text requests, a record-then-replay round trip that must reproduce the
// recorded frames exactly, and the scripts' package groups and build lines.
#include <gtest/gtest.h>
#include <kinlume/KinlumeVersion.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/ProcessRunner.h"
#include "ToolFixtures.h"
#include "protocol/PacketHeader.h"
#include "support/Wait.h"
#include "tools/formats/RawRecording.h"
#include "tools/sim/SimServer.h"

namespace kinlume::test {
namespace {

std::vector<std::string> Args(const std::string& program, std::vector<std::string> rest) {
    rest.insert(rest.begin(), program);
    return rest;
}

struct BadArgs {
    std::string program;
    std::vector<std::string> args;
};

TEST(ToolArguments, BadArgumentsGiveAMessageAndExitCode2) {
    const std::vector<BadArgs> cases = {
        {kSim, {"--rate", "0"}},
        {kSim, {"--rate", "fast"}},
        {kSim, {"--rigid-bodies", "1001"}},
        {kSim, {"--markers-per-body", "11"}},
        {kSim, {"--protocol", "2.4"}},
        {kSim, {"--local", "300.1.1.1"}},
        {kSim, {"--multicast-group", "10.1.2.3"}},
        {kSim, {"--command-port"}},
        {kSim, {"--rigid-bodies", "1000"}},  // frames too large for one datagram
        {kSim, {"--no-such-option"}},
        {kStream, {"--server", "localhost-ish"}},
        {kStream, {"--frames", "0"}},
        {kStream, {"--seconds", "-1"}},
        {kStream, {"--euler", "ABC"}},
        {kStream, {"--rate", "100"}},                      // scene options need --simulate
        {kStream, {"--simulate", "--server", "127.0.0.1"}},
        {kStream, {"--simulate", "--protocol", "9.9"}},
        {kStream, {"--no-such-option"}},
        {kStream, {"--log-level", "3"}},                   // the names, not the library's numbers
        {kStream, {"--record", "/dev/full"}},              // FILE-markers would be made beside a device
        {kStream, {"--record-raw", "/dev/null"}},
        {kStream, {"--connect-timeout", "0"}},
        {kSim, {"--client-timeout", "-1"}},
    };
    for (const auto& c : cases) {
        ProcessResult r = RunProcess(Args(c.program, c.args), kTimeout);
        std::string what = c.program.substr(c.program.find_last_of('/') + 1) + " " + c.args[0];
        EXPECT_EQ(r.exitCode, 2) << what;
        EXPECT_NE(r.err.find("(see --help)"), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(r.err.rfind(c.program.substr(c.program.find_last_of('/') + 1) + ": ", 0), 0u) << what << ": " << r.err;
    }
}

TEST(ToolArguments, BothFormsShortOptionsAndSuggestions) {
    sim::SimServer server(UnicastSim());
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    std::string port = std::to_string(server.CommandPort());
    // --opt=value, short options and a host name.
    ProcessResult r = RunProcess({kStream, "--server=localhost", "-u", "-p", port, "-c", "FrameRate"}, kTimeout);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "200\n") << r.err;
    r = RunProcess({kStream, "--servr", "127.0.0.1"}, kTimeout);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("did you mean --server?"), std::string::npos) << r.err;
    for (const auto& program : {kSim, kStream}) {
        r = RunProcess({program, "--version"}, kTimeout);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find(std::to_string(KINLUME_VERSION_MAJOR) + "." + std::to_string(KINLUME_VERSION_MINOR)), std::string::npos) << r.out;
    }
}

TEST(ToolArguments, RecordingTwiceIntoOneFileIsRefused) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const auto& raw : {dir / "x.csv", dir / "x-markers.csv", dir / "sub/../x.csv"}) {
        std::filesystem::create_directories(dir / "sub");
        ProcessResult r = RunProcess({kStream, "--simulate", "-n", "10", "--record", dir / "x.csv", "--record-raw", raw}, kTimeout);
        EXPECT_EQ(r.exitCode, 2) << raw << ": " << r.err;
        EXPECT_NE(r.err.find("name the same file"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "x.csv"));
    }
}

TEST(ToolArguments, ARecordingNeverReplacesAFileWithoutForce) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    struct Case {
        std::string existing;           // the one file that exists before the run
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"run.csv", {"--record", dir / "run.csv"}},
        {"run-markers.csv", {"--record", dir / "run.csv"}},
        {"run.json", {"--record", dir / "run.csv"}},
        {"run.raw", {"--record-raw", dir / "run.raw"}},
    };
    for (const Case& c : cases) {
        for (const char* name : {"run.csv", "run-markers.csv", "run.json", "run.raw"}) std::filesystem::remove(dir / name);
        std::ofstream(dir / c.existing) << "keep me\n";
        std::vector<std::string> args{kStream, "--simulate", "-n", "10", "--plain"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult refused = RunProcess(args, kTimeout);
        EXPECT_EQ(refused.exitCode, 2) << c.existing << ": " << refused.err;
        EXPECT_NE(refused.err.find(dir / c.existing + " exists (--force replaces it)"), std::string::npos) << refused.err;
        EXPECT_EQ(Lines(dir / c.existing), std::vector<std::string>{"keep me"}) << c.existing;
        args.push_back("--force");
        ProcessResult forced = RunProcess(args, kTimeout);
        EXPECT_EQ(forced.exitCode, 0) << c.existing << ": " << forced.err;
        EXPECT_NE(forced.out.find("Recorded "), std::string::npos) << forced.out;
    }
}

TEST(ToolArguments, HelpDescribesTheOptions) {
    for (const auto& program : {kSim, kStream}) {
        ProcessResult r = RunProcess({program, "--help"}, kTimeout);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find("Usage: "), std::string::npos);
        EXPECT_NE(r.out.find("--unicast"), std::string::npos);
        EXPECT_NE(r.out.find("Exit codes: 0"), std::string::npos);
        EXPECT_NE(r.out.find("130"), std::string::npos);
    }
}

TEST(ToolArguments, UnusableAddressOrPortFailsCleanly) {
    // 192.0.2.1 is a documentation address that no interface here has: the bind fails, nothing is sent.
    ProcessResult r = RunProcess({kSim, "--local", "192.0.2.1", "--command-port", "0"}, kTimeout);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot use 192.0.2.1"), std::string::npos) << r.err;

    int taken = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    std::string port = std::to_string(ntohs(address.sin_port));
    r = RunProcess({kSim, "--unicast", "--command-port", port, "--seconds", "2"}, kTimeout);
    close(taken);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("127.0.0.1:" + port), std::string::npos) << r.err;
}

TEST(ToolArguments, UnreadableReplayFilesAreRefused) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    {
        std::ofstream(dir / "text.raw") << "not a recording";
        std::ofstream cut(dir / "cut.raw", std::ios::binary);
        cut.write(tools::RAW_MAGIC, sizeof tools::RAW_MAGIC);
        char header[24] = {};
        header[20] = 100;  // announces 100 bytes
        cut.write(header, sizeof header);
        cut.write("\x07\x00", 2);
        std::ofstream empty(dir / "empty.raw", std::ios::binary);
        empty.write(tools::RAW_MAGIC, sizeof tools::RAW_MAGIC);
    }
    ASSERT_EQ(mkfifo((dir / "fifo.raw").c_str(), 0600), 0);  // opening it for reading waits for a writer
    const std::pair<std::string, std::string> cases[] = {
        {"missing.raw", "cannot open"},
        {"text.raw", "bad magic"},
        {"cut.raw", "ends inside a datagram"},
        {"empty.raw", "holds no frames"},
        {"fifo.raw", "fifo.raw is not a regular file"},
    };
    for (const auto& [file, message] : cases) {
        // Each is refused at once: a program still waiting after 10 s is stopped (exit code 130).
        ProcessResult r = RunProcess({kSim, "--replay", dir / file, "--command-port", "0", "--unicast"}, 10);
        EXPECT_EQ(r.exitCode, 1) << file;
        EXPECT_NE(r.err.find(message), std::string::npos) << file << ": " << r.err;
    }
}

TEST(ToolRuns, SimulateShowsTheServerTheModelsAndEveryFrame) {
    ProcessResult r = RunProcess({kStream, "--simulate", "--rate", "500", "--frames", "400", "--plain"}, kTimeout);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("kinlume-stream: streaming a simulated scene", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Server: kinlume-sim"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("protocol 2.5.0.0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rigid body \"RigidBody1\": ID 1, parent -1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("marker set \"RigidBody2\": 4 markers: RigidBody2_1, RigidBody2_2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("skeleton \"Skeleton1\": ID 1, 5 segments"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bodies 3"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\| latency \d+\.\d\d ms \|)"))) << "latency without its unit: " << r.out;
    EXPECT_NE(r.out.find("400 frames, "), std::string::npos) << r.out;
}

TEST(ToolRuns, BothProgramsStopCleanlyOnASignal) {
    // RunProcess sends SIGTERM when the time is up and SIGKILL three seconds later;
    // a clean stop exits 130 with the closing summary.
    ProcessResult sim = RunProcess({kSim, "--unicast", "--command-port", "0"}, 1.5);
    EXPECT_TRUE(sim.timedOut);
    EXPECT_EQ(sim.exitCode, 130) << sim.err;
    EXPECT_NE(sim.err.find("frames sent"), std::string::npos) << sim.err;
    ProcessResult stream = RunProcess({kStream, "--simulate", "--seconds", "1000", "--plain"}, 2.0);
    EXPECT_TRUE(stream.timedOut);
    EXPECT_EQ(stream.exitCode, 130) << stream.err;
    EXPECT_NE(stream.out.find(" missed\n"), std::string::npos) << stream.out;
}

TEST(ToolRuns, VerbosePrintsTheLogChannel) {
    ProcessResult quiet = RunProcess({kStream, "--simulate", "--frames", "20", "--plain"}, kTimeout);
    ASSERT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err.find("[Client]"), std::string::npos) << quiet.err;
    ProcessResult info = RunProcess({kStream, "--simulate", "--frames", "20", "--plain", "--log-level", "info"}, kTimeout);
    ASSERT_EQ(info.exitCode, 0);
    EXPECT_NE(info.err.find("info: [Client] Connected."), std::string::npos) << info.err;
    EXPECT_EQ(info.err.find("debug: "), std::string::npos) << info.err;
    ProcessResult verbose = RunProcess({kStream, "--simulate", "--frames", "20", "--plain", "--verbose"}, kTimeout);
    ASSERT_EQ(verbose.exitCode, 0);
    EXPECT_NE(verbose.err.find("info: [Client] Connected."), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("debug: [Client] Received command from 127.0.0.1"), std::string::npos) << verbose.err;
}

TEST(ToolRuns, FullFramesArriveWhole) {
    ProcessResult r = RunProcess({kStream, "--simulate", "--full", "--rate", "100", "--frames", "100", "--plain"}, kTimeout);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("10 markers"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("100 frames, "), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("error: "), std::string::npos) << "the library reported a problem: " << r.err;
    EXPECT_EQ(r.err.find("warning: "), std::string::npos) << "the library reported a problem: " << r.err;
}

TEST(ToolRuns, CommandPrintsTheReplyOrTheFailure) {
    sim::SimServer server(UnicastSim());
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    std::string port = std::to_string(server.CommandPort());
    // Alone, --command prints the reply and nothing else, for a script to read.
    ProcessResult ok = RunProcess({kStream, "--unicast", "--command-port", port, "--command", "FrameRate"}, kTimeout);
    EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
    EXPECT_EQ(ok.out, "200\n") << ok.err;
    ProcessResult bad = RunProcess({kStream, "--unicast", "--command-port", port, "--command", "Launch"}, kTimeout);
    EXPECT_EQ(bad.exitCode, 3);
    EXPECT_EQ(bad.out, "");
    // The library's words for the result, as every interface writes them.
    EXPECT_NE(bad.err.find("kinlume-stream: request \"Launch\" failed: result 4 (" +
                           std::string(ResultText(ErrorCode_NotRecognized)) + ")\n"),
              std::string::npos)
        << bad.err;
    // Beside a stream, the reply is labelled among the rest.
    ProcessResult streamed = RunProcess({kStream, "--unicast", "--command-port", port, "--command", "FrameRate", "-n", "5", "--plain"}, kTimeout);
    EXPECT_EQ(streamed.exitCode, 0) << streamed.err;
    EXPECT_NE(streamed.out.find("Server: kinlume-sim"), std::string::npos) << streamed.out;
    EXPECT_NE(streamed.out.find("Reply to \"FrameRate\": 200\n"), std::string::npos) << streamed.out;
}

std::vector<std::vector<uint8_t>> OfType(const std::vector<tools::RawDatagram>& all, uint16_t type) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& d : all)
        if (PacketCommand(d.bytes.data(), d.bytes.size()) == type) out.push_back(d.bytes);
    return out;
}

class RecordReplay : public ::testing::TestWithParam<std::string> {};

// The number of the frame in a frame datagram.
int32_t FrameNumber(const std::vector<uint8_t>& d) {
    return static_cast<int32_t>(d[4] | d[5] << 8 | d[6] << 16 | static_cast<uint32_t>(d[7]) << 24);
}

// Rows of a CSV file without its header, keyed by frame number (the first column).
std::map<std::string, std::set<std::string>> RowsByFrame(const std::vector<std::string>& lines) {
    std::map<std::string, std::set<std::string>> rows;
    for (size_t i = 1; i < lines.size(); ++i) {
        // time_s, arrival_utc_ns and arrival_monotonic_ns (the second to
        // fourth columns) are the receive times of this run: leave them out.
        std::string line = lines[i];
        size_t first = line.find(',');
        size_t fourth = line.find(',', line.find(',', line.find(',', first + 1) + 1) + 1);
        rows[line.substr(0, first)].insert(line.substr(0, first) + line.substr(fourth));
    }
    return rows;
}

TEST_P(RecordReplay, ReplayReproducesTheRecordedFramesExactly) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::string error;

    // Record a live scene.
    sim::SimServer live(UnicastSim(GetParam()));
    ASSERT_TRUE(live.Start(error)) << error;
    ProcessResult first = RunProcess({kStream, "--unicast", "--command-port", std::to_string(live.CommandPort()), "--frames",
                                      "150", "--record", dir / "a.csv", "--record-raw", dir / "a.raw", "--plain"},
                                     kTimeout);
    live.Stop();
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    std::vector<tools::RawDatagram> a;
    ASSERT_TRUE(tools::ReadRawRecording(dir / "a.raw", a, error)) << error;
    auto framesA = OfType(a, KIN_FRAME);
    ASSERT_GE(framesA.size(), 150u);
    ASSERT_EQ(OfType(a, KIN_PING_REPLY).size(), 1u);
    ASSERT_EQ(OfType(a, KIN_MODELS_REPLY).size(), 1u);
    std::map<int32_t, std::vector<uint8_t>> recorded;
    for (const auto& f : framesA) recorded[FrameNumber(f)] = f;

    // Replay it and record the replay. Datagrams lost on a busy machine are
    // not what this test is about: the client runs until the replay has sent
    // its last frame (then a Ctrl-C ends it), and every frame that did arrive
    // must be the recorded one, byte for byte.
    sim::SimOptions replayOptions = UnicastSim();
    replayOptions.replayFile = dir / "a.raw";
    sim::SimServer replay(replayOptions);
    ASSERT_TRUE(replay.Start(error)) << error;
    EXPECT_EQ(replay.Version().major, live.Version().major);
    EXPECT_EQ(replay.Version().minor, live.Version().minor);
    const size_t wanted = framesA.size() / 2;
    std::atomic<pid_t> pid{-1};
    auto run = std::async(std::launch::async, [&] {
        return RunProcess({kStream, "--unicast", "--command-port", std::to_string(replay.CommandPort()), "--record",
                           dir / "b.csv", "--record-raw", dir / "b.raw", "--plain"},
                          kTimeout, [&](pid_t started) { pid = started; });
    });
    EXPECT_TRUE(replay.WaitFinished(30000));
    EXPECT_EQ(replay.FramesSent(), framesA.size()) << "the replay did not play every recorded frame";
    ASSERT_TRUE(WaitFor([&] { return pid.load() > 0; }));
    kill(pid.load(), SIGINT);
    ProcessResult second = run.get();
    replay.Stop();
    ASSERT_EQ(second.exitCode, 130) << second.out << second.err;
    std::vector<tools::RawDatagram> b;
    ASSERT_TRUE(tools::ReadRawRecording(dir / "b.raw", b, error)) << error;
    auto framesB = OfType(b, KIN_FRAME);
    EXPECT_GE(framesB.size(), wanted);
    int32_t previous = 0;
    for (const auto& f : framesB) {
        int32_t number = FrameNumber(f);
        ASSERT_TRUE(recorded.count(number)) << "frame " << number << " was never recorded";
        ASSERT_TRUE(recorded[number] == f) << "replayed frame " << number << " differs from the recording";
        EXPECT_GT(number, previous) << "frames replayed out of order";
        previous = number;
    }
    EXPECT_TRUE(OfType(b, KIN_MODELS_REPLY) == OfType(a, KIN_MODELS_REPLY));

    // Every frame in both CSV files has the same rows, timecodes included.
    for (const std::string& name : {std::string("a.csv"), std::string("a-markers.csv")}) {
        std::vector<std::string> original = Lines(dir / name);
        std::string other = name;
        other[0] = 'b';
        std::vector<std::string> replayed = Lines(dir / other);
        ASSERT_GT(original.size(), 150u) << name;
        ASSERT_GT(replayed.size(), wanted) << other;
        EXPECT_EQ(original[0], replayed[0]) << name;
        auto want = RowsByFrame(original);
        auto got = RowsByFrame(replayed);
        size_t columns = static_cast<size_t>(std::count(original[0].begin(), original[0].end(), ',')) + 1;
        // The raw recording began before the client's first frame: the replay
        // plays frames that the original CSV does not hold.
        size_t compared = 0;
        for (const auto& [frame, rows] : got) {
            if (!want.count(frame)) continue;
            ++compared;
            EXPECT_TRUE(rows == want[frame]) << other << ": the rows of frame " << frame << " differ";
            for (const std::string& row : rows) {
                std::stringstream fields(row);
                std::vector<std::string> cells;
                for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
                ASSERT_EQ(cells.size() + 3, columns) << row;  // without the three receive times
                ASSERT_EQ(cells[1].size(), 13u) << "timecode hh:mm:ss:ff.s expected: " << row;
            }
        }
        EXPECT_GE(compared, 30u) << other << ": too few frames in both recordings to compare";
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, RecordReplay, ::testing::Values("1.0", "2.0", "2.1", "2.3", "3.0"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string v = info.param;
                             v.erase(1, 1);
                             return "v" + v;
                         });

// scripts/deps.sh installs a group of packages per script; the test command's
// group is everything.
std::set<std::string> Packages(const std::string& group) {
    ProcessResult r = RunProcess({"/bin/bash", std::string(KINLUME_TESTS_DIR) + "/../scripts/deps.sh", "--list", group}, kTimeout);
    EXPECT_EQ(r.exitCode, 0) << group << ": " << r.err;
    std::set<std::string> packages;
    std::stringstream words(r.out);
    for (std::string word; words >> word;) packages.insert(word);
    return packages;
}

TEST(Scripts, EachScriptInstallsOnlyItsGroupAndTheTestsEverything) {
    const std::set<std::string> tests = Packages("tests");
    const std::set<std::string> demo = Packages("demo");
    for (const char* needed : {"cmake", "g++", "libcli11-dev", "nlohmann-json3-dev"}) EXPECT_TRUE(demo.count(needed)) << needed;
    for (const char* not_needed : {"clang", "chromium", "libgtest-dev", "libbenchmark-dev", "python3-dev", "libboost-dev", "tmux"})
        EXPECT_FALSE(demo.count(not_needed)) << "the demo does not build with " << not_needed;
    EXPECT_TRUE(Packages("python").count("pybind11-dev"));
    EXPECT_FALSE(Packages("python").count("chromium"));
    EXPECT_TRUE(Packages("viewer").count("libboost-dev"));
    for (const char* group : {"demo", "python", "viewer"})
        for (const std::string& p : Packages(group)) EXPECT_TRUE(tests.count(p)) << group << " needs " << p << ", the tests' group lacks it";
    EXPECT_TRUE(tests.count("chromium") && tests.count("clang") && tests.count("libgtest-dev"));
    ProcessResult unknown = RunProcess({"/bin/bash", std::string(KINLUME_TESTS_DIR) + "/../scripts/deps.sh", "--list", "everything"}, kTimeout);
    EXPECT_EQ(unknown.exitCode, 2) << unknown.out;
}

TEST(Scripts, TheReadmesLibraryOnlyLineBuildsTheLibraryAlone) {
    // The README's line (a preset), configured into a folder of this test.
    std::ifstream readme(std::string(KINLUME_TESTS_DIR) + "/../README.md");
    std::string line;
    bool found = false;
    while (std::getline(readme, line)) {
        if (line.rfind("    cmake --preset library", 0) == 0) {
            found = true;
            break;
        }
    }
    ASSERT_TRUE(found) << "the README gives no library-only configure line";
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::vector<std::string> args{"/usr/bin/cmake", "-S", std::string(KINLUME_TESTS_DIR) + "/..", "-B", dir / "build"};
    std::stringstream words(line.substr(0, line.find('#')));
    std::string word;
    words >> word;  // cmake
    for (; words >> word;) args.push_back(word);
    ProcessResult configured = RunProcess(args, 120);
    ASSERT_EQ(configured.exitCode, 0) << configured.out << configured.err;
    EXPECT_EQ(configured.err.find("Manually-specified variables were not used"), std::string::npos) << configured.err;
    ProcessResult targets = RunProcess({"/usr/bin/cmake", "--build", dir / "build", "--target", "help"}, 60);
    ASSERT_EQ(targets.exitCode, 0) << targets.err;
    EXPECT_NE(targets.out.find("... kinlume\n"), std::string::npos) << targets.out;
    for (const char* other : {"kinlume-sim", "kinlume-stream", "e2e_tool_tests", "bench", "fuzz", "kinlume_python", "gtest"})
        EXPECT_EQ(targets.out.find(other), std::string::npos) << other << " is built too:\n" << targets.out;
}

}  // namespace
}  // namespace kinlume::test
