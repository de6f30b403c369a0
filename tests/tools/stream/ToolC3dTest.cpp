// kinlume-stream --record-c3d against the simulator, read back with the
// tests' own C3D reader: every point of every frame equals the simulator's
// scene for that frame number, in metres and millimetres. (What every format
// does alike, under load, killed and on a failed write: RecordingTableTest.cpp.)
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "tools/formats/C3dFile.h"
#include "support/ProcessRunner.h"
#include "RecordingReaders.h"
#include "ToolFixtures.h"
#include "support/Sanitizers.h"
#include "tools/sim/Scene.h"

namespace kinlume::test {
namespace {

// The index of the point `label` in the file; past the end when there is none.
size_t PointIndex(const C3dFile& c, const std::string& label) {
    const std::vector<std::string> labels = c.Labels();
    return static_cast<size_t>(std::find(labels.begin(), labels.end(), label) - labels.begin());
}

TEST(StreamC3d, EveryPointOfEveryFrameEqualsTheScene) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const char* units : {"m", "mm"}) {
        const std::string path = dir / (std::string("run-") + units + ".c3d");
        ProcessResult r =
            RunProcess({kStream, "--simulate", "-r", "240", "-n", "480", "--record-c3d", path, "--c3d-units", units, "--plain"}, kTimeout);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Recorded 480 frames as C3D in " + path), std::string::npos) << r.out;
        C3dFile c = ReadC3d(path);
        ASSERT_EQ(c.error, "") << path;
        EXPECT_EQ(c.Find("POINT:UNITS")->Texts(), std::vector<std::string>{units});
        // The client may miss a datagram on a loaded machine; its place stays, invalid.
        ASSERT_GE(c.frames.size(), 480u);
        // The simulator answers "FrameRate" with its rate: the file's, exactly.
        EXPECT_EQ(c.Find("POINT:RATE")->Float(), 240.0f);
        EXPECT_NEAR(c.Find("KINLUME:MEASURED_RATE")->Float(), 240.0, 240.0 * 0.05);
        EXPECT_NE(c.Find("MANUFACTURER:SERVER")->Texts().at(0).find("kinlume-sim"), std::string::npos);
        sim::SceneConfig config;
        config.rate = 240;
        sim::Scene scene(config);
        for (size_t f = 0; f < c.frames.size(); ++f) ASSERT_EQ(CompareC3dFrame(c, f, scene, units[1] == 'm' ? 1000.0 : 1.0), "") << units;
    }
}

// A 120 Hz stream is a 120 Hz file (the measured rate is 119.99 or 120.01),
// and the file says which stored axes a viewer shows right and up.
TEST(StreamC3d, A120HzStreamHasTheRate120AndTheScreenAxes) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir / "run.c3d";
    ProcessResult r = RunProcess({kStream, "--simulate", "-r", "120", "-n", "120", "--record-c3d", path, "--plain"}, kTimeout);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    C3dFile c = ReadC3d(path);
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.rate, 120.0f);
    EXPECT_EQ(c.Find("POINT:RATE")->Float(), 120.0f);
    EXPECT_EQ(c.Find("TRIAL:CAMERA_RATE")->Float(), 120.0f);
    EXPECT_EQ(c.Find("KINLUME:RATE_SOURCE")->Texts(), std::vector<std::string>{"server"});
    EXPECT_NEAR(c.Find("KINLUME:MEASURED_RATE")->Float(), 120.0, 6.0);
    // The simulator is Y-up; the file is Z-up, as most C3D viewers are, and says so.
    EXPECT_EQ(c.Find("POINT:X_SCREEN")->Texts(), std::vector<std::string>{"+X"});
    EXPECT_EQ(c.Find("POINT:Y_SCREEN")->Texts(), std::vector<std::string>{"+Z"});
    EXPECT_EQ(c.Find("KINLUME:AXES")->Texts(), std::vector<std::string>{"z_up_right_handed"});
    EXPECT_EQ(c.Find("KINLUME:SERVER_AXES")->Texts(), std::vector<std::string>{"y_up_right_handed"});
    // The simulator's bodies fly about a metre high: along the file's +Z.
    const size_t origin = PointIndex(c, "RigidBody1:origin");
    ASSERT_LT(origin, c.Labels().size());
    for (const auto& frame : c.frames)
        if (frame[origin][3] == 0) {
            EXPECT_NEAR(frame[origin][2], 1.0, 0.25);
        }
    const int64_t utc = std::stoll(c.Find("KINLUME:FIRST_ARRIVAL_UTC_NS")->Texts().at(0));
    EXPECT_GT(utc, 1'600'000'000'000'000'000);
    EXPECT_GT(std::stoll(c.Find("KINLUME:FIRST_ARRIVAL_MONOTONIC_NS")->Texts().at(0)), 0);
}

// A server said to be Z-up is stored as it streams: the simulator's Y-up
// heights stay in the second coordinate (so --up z does no conversion).
TEST(StreamC3d, AZUpServersCoordinatesAreStoredAsTheyCome) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir / "zup.c3d";
    ProcessResult r = RunProcess({kStream, "--simulate", "--up", "z", "-n", "30", "--record-c3d", path, "--plain"}, kTimeout);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    C3dFile c = ReadC3d(path);
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.Find("POINT:Y_SCREEN")->Texts(), std::vector<std::string>{"+Z"});
    EXPECT_EQ(c.Find("KINLUME:SERVER_AXES")->Texts(), std::vector<std::string>{"z_up_right_handed"});
    sim::Scene scene(sim::SceneConfig{});
    const size_t origin = PointIndex(c, "RigidBody1:origin");
    ASSERT_LT(origin, c.Labels().size());
    for (size_t f = 0; f < c.frames.size(); ++f) {
        if (c.frames[f][origin][3] != 0) continue;
        const sRigidBodyData& b = scene.Build(static_cast<uint64_t>(FirstFrameNumber(c) + static_cast<int64_t>(f) - scene.Config().firstFrame)).RigidBodies[0];
        EXPECT_EQ(c.frames[f][origin][0], b.x);
        EXPECT_EQ(c.frames[f][origin][1], b.y);
        EXPECT_EQ(c.frames[f][origin][2], b.z);
    }
}

TEST(StreamC3d, TheSimulatorsLargestSkeletonsAreRecordedWithoutDescriptions) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir / "skeletons.c3d";
    // 3,200 skeleton points besides the default scene's: their labels fit the
    // parameter section, their descriptions would take it to 716 blocks.
    ProcessResult r = RunProcess({kStream, "--simulate", "-r", "100", "--skeletons", "20", "--skeleton-bodies", "40", "-n", "20",
                                  "--record-c3d", path, "--plain"},
                                 kTimeout);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("the points' descriptions are left empty in " + path), std::string::npos) << r.err;
    C3dFile c = ReadC3d(path);
    ASSERT_EQ(c.error, "");
    EXPECT_LE(c.parameterBlocks, 255);
    EXPECT_EQ(c.points, 3 * 4 + 3 * 4 + 16 + 20 * 40 * 4);
    ASSERT_GE(c.frames.size(), 20u);
    sim::SceneConfig config;
    config.rate = 100;
    config.skeletons = 20;
    config.skeletonBodies = 40;
    sim::Scene scene(config);
    EXPECT_EQ(CompareC3dFrame(c, c.frames.size() - 1, scene, 1.0), "");
}

}  // namespace
}  // namespace kinlume::test
