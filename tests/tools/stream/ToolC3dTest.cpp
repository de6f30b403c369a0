// kinlume-stream --record-c3d against the simulator, read back with the
// tests' own C3D reader: every point of every frame equals the simulator's
// scene for that frame number, at 240 Hz with 40 rigid bodies no frame is
// lost, a killed recording reads up to its last flush, and a disk that
// fills or a path that cannot be made give exit 1 with a clear message.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "tools/formats/C3dFile.h"
#include "support/ProcessRunner.h"
#include "ToolFixtures.h"
#include "support/Sanitizers.h"
#include "tools/sim/Scene.h"

namespace kinlume::test {
namespace {

struct Expected {
    std::array<double, 3> p;
    bool valid = true;
};

// The value of a labelled point in a scene frame, computed from the frame
// record the simulator sends (the axis tips with a rotation matrix).
std::map<std::string, Expected> ScenePoints(const sFrameOfMocapData& f, const std::vector<wire::ModelDef>& models, double scale) {
    std::map<std::string, Expected> out;
    std::map<int32_t, std::string> names;
    for (const auto& m : models) {
        if (auto* b = std::get_if<wire::RigidBodyDef>(&m)) names[b->id] = b->name;
        if (auto* s = std::get_if<wire::SkeletonDef>(&m))
            for (const auto& seg : s->bodies) names[seg.id] = seg.name;
    }
    for (int k = 0; k < f.nMarkerSets; ++k) {
        const sMarkerSetData& set = f.MarkerSets[k];
        for (int j = 0; j < set.nMarkers; ++j)
            out[std::string(set.MarkerSetName) + ":" + set.MarkerSetName + "_" + std::to_string(j + 1)] = {
                {set.Markers[j][0] * scale, set.Markers[j][1] * scale, set.Markers[j][2] * scale}};
    }
    for (int k = 0; k < f.nMarkers; ++k) {
        const sLabeledMarker& m = f.LabeledMarkers[k];
        out["Labeled:" + std::to_string(m.ID)] = {{m.x * scale, m.y * scale, m.z * scale}};
    }
    auto body = [&](const sRigidBodyData& b) {
        const double x = b.qx, y = b.qy, z = b.qz, w = b.qw;
        // Columns of the rotation matrix: where the body's axes point.
        const double axes[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
                                   {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
                                   {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}};
        const std::string name = names[b.ID];
        out[name + ":origin"] = {{b.x * scale, b.y * scale, b.z * scale}};
        const char* tips[3] = {":x_tip", ":y_tip", ":z_tip"};
        for (int a = 0; a < 3; ++a)
            out[name + tips[a]] = {{(b.x + 0.1 * axes[a][0]) * scale, (b.y + 0.1 * axes[a][1]) * scale, (b.z + 0.1 * axes[a][2]) * scale}};
    };
    for (int i = 0; i < f.nRigidBodies; ++i) body(f.RigidBodies[i]);
    for (int s = 0; s < f.nSkeletons; ++s)
        for (int j = 0; j < f.Skeletons[s].nRigidBodies; ++j) body(f.Skeletons[s].RigidBodies[j]);
    return out;
}

int64_t FirstFrameNumber(const C3dFile& c) {
    const C3dParameter* start = c.Find("TRIAL:ACTUAL_START_FIELD");
    return start ? static_cast<uint16_t>(start->Int(0)) | static_cast<int64_t>(static_cast<uint16_t>(start->Int(1))) << 16 : -1;
}

// Frame f of the file against the scene's frame of the same number; "" when
// they match. A frame the client missed has every point invalid and is skipped.
std::string CompareFrame(const C3dFile& c, size_t f, sim::Scene& scene, double scale) {
    const std::vector<std::string> labels = c.Labels();
    const auto& values = c.frames.at(f);
    if (std::all_of(values.begin(), values.end(), [](const auto& v) { return v[3] == -1.0f; })) return "";
    const int64_t index = FirstFrameNumber(c) + static_cast<int64_t>(f) - scene.Config().firstFrame;
    std::map<std::string, Expected> want = ScenePoints(scene.Build(static_cast<uint64_t>(index)), scene.Models(), scale);
    if (want.size() != labels.size()) return "the scene has " + std::to_string(want.size()) + " points, the file " + std::to_string(labels.size());
    for (size_t p = 0; p < labels.size(); ++p) {
        auto it = want.find(labels[p]);
        if (it == want.end()) return "no scene point " + labels[p];
        if (values[p][3] != 0.0f) return labels[p] + " invalid in frame " + std::to_string(f);
        for (size_t k = 0; k < 3; ++k) {
            // Markers are copied floats; the axis tips are computed, in millimetres too.
            const double tolerance = 2e-6 * std::max(1.0, std::abs(it->second.p[k]));
            if (std::abs(values[p][k] - it->second.p[k]) > tolerance)
                return labels[p] + "[" + std::to_string(k) + "] frame " + std::to_string(f) + ": " + std::to_string(values[p][k]) +
                       " != " + std::to_string(it->second.p[k]);
        }
    }
    return "";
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
        EXPECT_NEAR(c.Find("POINT:RATE")->Float(), 240.0, 240.0 * 0.05);
        EXPECT_NE(c.Find("MANUFACTURER:SERVER")->Texts().at(0).find("kinlume-sim"), std::string::npos);
        sim::SceneConfig config;
        config.rate = 240;
        sim::Scene scene(config);
        for (size_t f = 0; f < c.frames.size(); ++f) ASSERT_EQ(CompareFrame(c, f, scene, units[1] == 'm' ? 1000.0 : 1.0), "") << units;
    }
}

TEST(StreamC3d, FortyBodiesAt240HzForTenSecondsLoseNoFrame) {
    SKIP_WHEN_SANITIZED();
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir / "busy.c3d";
    ProcessResult r = RunProcess({kStream, "--simulate", "-r", "240", "--rigid-bodies", "40", "--marker-sets", "40", "-n", "2400",
                                  "--record-c3d", path, "--plain"},
                                 kTimeout);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("dropped"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Recorded 2400 frames as C3D"), std::string::npos) << r.out;
    C3dFile c = ReadC3d(path);
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.points, 40 * 4 + 40 * 4 + 16 + 5 * 4);
    EXPECT_GE(c.frames.size(), 2400u);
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
    EXPECT_EQ(CompareFrame(c, c.frames.size() - 1, scene, 1.0), "");
}

TEST(StreamC3d, AKilledRecordingReadsUpToItsLastFlush) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir / "killed.c3d";
    std::atomic<pid_t> pid{-1};
    auto run = std::async(std::launch::async, [&] {
        return RunProcess({kStream, "--simulate", "-r", "500", "-t", "30", "--record-c3d", path, "--plain"}, kTimeout,
                          [&](pid_t started) { pid = started; });
    });
    // Once two flushes have counted frames in the header.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadC3d(path).frames.size() < 600 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GT(pid.load(), 0);
    kill(pid.load(), SIGKILL);
    run.get();
    C3dFile c = ReadC3d(path);
    ASSERT_EQ(c.error, "");
    EXPECT_GE(c.frames.size(), 600u);
    sim::SceneConfig config;
    config.rate = 500;
    sim::Scene scene(config);
    EXPECT_EQ(CompareFrame(c, c.frames.size() - 1, scene, 1.0), "");
}

TEST(StreamC3d, AFullDiskAndAMissingFolderGiveExit1) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    ProcessResult missing = RunProcess({kStream, "--simulate", "-n", "10", "--record-c3d", dir / "nowhere/run.c3d", "--plain"}, kTimeout);
    EXPECT_EQ(missing.exitCode, 1) << missing.out << missing.err;
    EXPECT_NE(missing.err.find("cannot create " + (dir / "nowhere/run.c3d") + ": No such file or directory"), std::string::npos)
        << missing.err;

    // A small file system of its own, in a private mount namespace, fills up for real.
    const std::string mount = dir / "small";
    std::filesystem::create_directory(mount);
    const std::string command = "mount -t tmpfs -o size=64k none " + mount + " && exec " + kStream +
                                " --simulate -r 500 -t 2 --plain --record-c3d " + mount + "/run.c3d";
    ProcessResult probe = RunProcess({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", "mount -t tmpfs -o size=64k none " + mount}, kTimeout);
    if (probe.exitCode != 0) GTEST_SKIP() << "no private mount namespace here (" << probe.err << "): the full-disk part was skipped";
    ProcessResult full = RunProcess({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", command}, kTimeout);
    EXPECT_EQ(full.exitCode, 1) << full.out << full.err;
    EXPECT_NE(full.err.find("failed: disk full; the C3D recording has stopped"), std::string::npos) << full.err;
    EXPECT_EQ(full.out.find("as C3D in"), std::string::npos) << full.out;
}

}  // namespace
}  // namespace kinlume::test
