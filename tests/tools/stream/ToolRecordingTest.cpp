// kinlume-stream's CSV recording as its readers take it: Python's csv module
// and pandas, the wide layout beside the JSON lines, and server texts
// written as text that no spreadsheet runs. (What every format does alike,
// under load, killed and on a failed write: RecordingTableTest.cpp.)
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
#include <map>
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
        ASSERT_TRUE(last.contains("frame_number") && last.contains("rigid_bodies")) << line;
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
    EXPECT_EQ(last["skeletons"][0]["segments"][4]["orientation_xyzw"].size(), 4u);
    // Every segment names its parent, as in the model definitions (the first is the root).
    EXPECT_EQ(last["skeletons"][0]["segments"][0]["parent_id"], 0) << last.dump();
    EXPECT_EQ(last["skeletons"][0]["segments"][4]["parent_id"], last["skeletons"][0]["segments"][3]["id"]) << last.dump();
    EXPECT_NE(r.err.find("Model definitions:"), std::string::npos);

    std::vector<std::string> lines = Lines(dir / "wide.csv");
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[0].rfind("frame_number,time_s,arrival_utc_ns,arrival_monotonic_ns,timecode,latency_ms,RigidBody1:x_m,RigidBody1:y_m,"
                             "RigidBody1:z_m,",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find(",Skeleton1_Segment1:qw,"), std::string::npos) << lines[0];
    for (size_t i = 1; i < lines.size(); ++i) ASSERT_EQ(Columns(lines[i]), Columns(lines[0])) << "row " << i;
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

// --axes z_up_right_handed: the CSV rows, the JSON lines and the sidecar's
// model offsets hold a Y-up server's (x, y, z) as (z, x, y) and the
// quaternions' vector parts alike, and the sidecar names both axes.
TEST(StreamRecording, TheAxesAskedForReachTheCsvTheJsonLinesAndTheSidecar) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    ProcessResult r = RunProcess(
        {kStream, "--simulate", "-n", "30", "--record", dir / "up.csv", "--json", "--axes", "z_up_right_handed"}, kTimeout);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    sim::SceneConfig config;
    sim::Scene scene(config);
    const std::vector<std::vector<std::string>> rows = CsvCells(dir / "up.csv");
    ASSERT_GT(rows.size(), 1u);
    std::map<std::string, size_t> column;
    for (size_t k = 0; k < rows[0].size(); ++k) column[rows[0][k]] = k;
    size_t checked = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (row[column["skeleton_id"]] != "0" || row[column["id"]] != "1") continue;
        const sRigidBodyData& want = scene.Build(static_cast<uint64_t>(std::stoll(row[column["frame_number"]]) - config.firstFrame)).RigidBodies[0];
        auto cell = [&](const char* name) { return std::stof(row[column[name]]); };
        EXPECT_EQ(cell("x_m"), want.z) << "row " << i;
        EXPECT_EQ(cell("y_m"), want.x) << "row " << i;
        EXPECT_EQ(cell("z_m"), want.y) << "row " << i;
        EXPECT_EQ(cell("qx"), want.qz) << "row " << i;
        EXPECT_EQ(cell("qy"), want.qx) << "row " << i;
        EXPECT_EQ(cell("qz"), want.qy) << "row " << i;
        EXPECT_EQ(cell("qw"), want.qw) << "row " << i;
        ++checked;
    }
    EXPECT_EQ(checked, 30u);
    std::stringstream out(r.out);
    size_t lines = 0;
    for (std::string line; std::getline(out, line); ++lines) {
        const nlohmann::json f = nlohmann::json::parse(line);
        EXPECT_EQ(f["axes"], "z_up_right_handed");
        const sRigidBodyData& want = scene.Build(static_cast<uint64_t>(f["frame_number"].get<int64_t>() - config.firstFrame)).RigidBodies[0];
        EXPECT_EQ(f["rigid_bodies"][0]["position_m"].get<std::vector<float>>(), (std::vector<float>{want.z, want.x, want.y}));
    }
    EXPECT_EQ(lines, 30u);
    std::ifstream in(dir / "up.json");
    const nlohmann::json sidecar = nlohmann::json::parse(in);
    EXPECT_EQ(sidecar["axes"], "z_up_right_handed");
    EXPECT_EQ(sidecar["server_axes"], "y_up_right_handed");
    for (const auto& model : sidecar["models"])
        if (model["kind"] == "skeleton") {
            // The simulator's segments are 0.25 m above their parents: along +Z.
            EXPECT_EQ(model["segments"][1]["offset_m"], nlohmann::json({0.0, 0.0, 0.25}));
        }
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
    const size_t setName = std::find(markers[0].begin(), markers[0].end(), "owner_name") - markers[0].begin();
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
