// The retimer attached to live clients of the simulator: every frame is fed
// (by the native client's callback, or by the facade's event), segments and
// rigid bodies keep their IDs, and a pose at a frame's time is that frame's.
#include <kinlume/KinlumeClient.h>
#include <kinlume/KinlumeClientML.h>
#include <kinlume/Retimer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "support/Wait.h"
#include "tools/sim/Scene.h"
#include "tools/sim/SimServer.h"

namespace kinlume::test {
namespace {

// Counts the frames a client passes on.
struct Counter {
    std::atomic<int> frames{0};

    static void Count(sFrameOfMocapData*, void* self) { ++static_cast<Counter*>(self)->frames; }
    bool WaitFor(int count) {
        return test::WaitFor([&] { return frames.load() >= count; }, std::chrono::seconds(10));
    }
};

std::unique_ptr<sim::SimServer> StartSimulator() {
    sim::SimOptions options;
    options.local = "127.0.0.1";
    options.commandPort = 0;
    options.unicast = true;
    options.quiet = true;
    options.scene.rate = 240;
    auto server = std::make_unique<sim::SimServer>(options);
    std::string error;
    if (!server->Start(error)) {
        ADD_FAILURE() << "the simulator did not start: " << error;
        return nullptr;
    }
    return server;
}

// The retimer's pose at the time of the frame 4 before its newest equals the
// simulator's pose of that frame.
void ExpectFramePoses(const Retimer& retimer, const sim::SceneConfig& config) {
    const RetimerClock clock = retimer.Clock();
    ASSERT_GT(clock.periodNs, 0);
    // The simulator's period, within what Wine's long sleeps make of its
    // sends (seen 5 % slow); the fit's accuracy is measured against exact
    // times by the retimer's own tests.
    EXPECT_NEAR(clock.periodNs, 1e9 / 240, 1e9 / 240 * 0.2);
    const int32_t frame = clock.newestFrame - 4;
    std::vector<RetimedPose> poses(static_cast<size_t>(clock.bodies));
    ASSERT_EQ(retimer.PoseAt(retimer.FrameTime(frame), poses), clock.bodies);
    sim::Scene scene(config);
    const sFrameOfMocapData& truth = scene.Build(static_cast<uint64_t>(frame - config.firstFrame));
    ASSERT_EQ(clock.bodies, truth.nRigidBodies + truth.Skeletons[0].nRigidBodies);
    for (int i = 0; i < clock.bodies; ++i) {
        const bool segment = i >= truth.nRigidBodies;
        const sRigidBodyData& want = segment ? truth.Skeletons[0].RigidBodies[i - truth.nRigidBodies] : truth.RigidBodies[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(poses[i].id, want.ID);
        EXPECT_EQ(poses[i].skeletonId, segment ? truth.Skeletons[0].ID : -1);
        EXPECT_EQ(poses[i].state, PoseState_Interpolated);
        EXPECT_NEAR(poses[i].x, want.x, 1e-4);
        EXPECT_NEAR(poses[i].y, want.y, 1e-4);
        EXPECT_NEAR(poses[i].qw, want.qw, 1e-4);
    }
}

TEST(RetimerLive, AttachedToTheNativeClientItIsFedEveryFrame) {
    auto server = StartSimulator();
    ASSERT_TRUE(server);
    Retimer retimer;
    Counter counter;
    KinlumeClient client(ConnectionType_Unicast);
    retimer.Attach(client, &Counter::Count, &counter);
    ASSERT_EQ(client.Initialize("127.0.0.1", "127.0.0.1", server->CommandPort(), 0), ErrorCode_OK);
    ASSERT_TRUE(counter.WaitFor(60));
    client.Uninitialize();
    EXPECT_EQ(retimer.Clock().frames, counter.frames.load());  // each passed on after being fed
    ExpectFramePoses(retimer, server->Options().scene);
}

TEST(RetimerLive, AttachedToTheFacadeItFollowsTheEvent) {
    auto server = StartSimulator();
    ASSERT_TRUE(server);
    Retimer retimer;
    Counter counter;
    KinlumeML::KinlumeClientML client(ConnectionType_Unicast);
    retimer.Attach(client);
    client.add_OnFrameReady([&](KinlumeML::FrameOfMocapData&, KinlumeML::KinlumeClientML&) { Counter::Count(nullptr, &counter); });
    ASSERT_EQ(client.Initialize("127.0.0.1", "127.0.0.1", server->CommandPort()), ErrorCode_OK);
    ASSERT_TRUE(counter.WaitFor(60));
    retimer.Detach(client);
    const int64_t fed = retimer.Clock().frames;
    const int seen = counter.frames.load();
    ASSERT_TRUE(counter.WaitFor(seen + 5));  // the stream goes on, the retimer is no longer fed
    client.Uninitialize();
    EXPECT_LE(retimer.Clock().frames, fed + 1);
    ExpectFramePoses(retimer, server->Options().scene);
}

}  // namespace
}  // namespace kinlume::test
