// The bridge's pure parts: HOST:PORT options, the output rates, --retime's
// samples, the Foxglove protocol's client requests and binary frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tools/bridge/BridgeOptions.h"
#include "tools/bridge/FoxgloveProtocol.h"
#include "tools/bridge/RateLimit.h"
#include "tools/bridge/RetimedFrames.h"
#include "tools/bridge/SampleGrid.h"
#include "tools/bridge/Sampler.h"
#include "tools/sim/Scene.h"

namespace kinlume::test {

using namespace bridge;

namespace {

TEST(BridgeOptions, HostAndPort) {
    struct Case {
        std::string text;
        bool portOptional, anyPort, ok;
        std::string host;
        int port;
    };
    const Case cases[] = {
        {"broker.lab:1884", true, false, true, "broker.lab", 1884},
        {"broker.lab", true, false, true, "broker.lab", 0},
        {"broker.lab", false, false, false, "", 0},
        {"[::1]:8765", false, false, true, "::1", 8765},
        {"[::1]", true, false, true, "::1", 0},
        {"127.0.0.1:0", false, false, false, "", 0},
        {"127.0.0.1:0", false, true, true, "127.0.0.1", 0},
        {"127.0.0.1:65536", false, false, false, "", 0},
        {"127.0.0.1:12x", false, false, false, "", 0},
        {":1883", true, false, false, "", 0},
        {"[::1:80", true, false, false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host, error;
        int port = 0;
        EXPECT_EQ(SplitHostPort(c.text, c.portOptional, host, port, error, c.anyPort), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

// Streams of arrival times (ns) through a rate: how many pass in all, at
// most in any one second, and how close two may come.
TEST(RateLimit, PassesTheRateOnTheFramesOwnArrivalTimes) {
    constexpr int64_t kMs = 1'000'000;
    auto steady = [](double hz, double seconds, int64_t start = 0) {
        std::vector<int64_t> times;
        for (int64_t k = 0; k < static_cast<int64_t>(hz * seconds); ++k) times.push_back(start + static_cast<int64_t>(k * 1e9 / hz));
        return times;
    };
    std::mt19937 random(7);
    std::vector<int64_t> jittered = steady(240, 10);
    for (int64_t& t : jittered) t += static_cast<int64_t>(random() % (4 * kMs)) - 2 * kMs;
    std::sort(jittered.begin(), jittered.end());
    // 2 s of frames, 300 ms without any, then those 72 frames at once and the stream as before.
    std::vector<int64_t> burst = steady(240, 2);
    for (int k = 0; k < 72; ++k) burst.push_back(2300 * kMs);
    for (int64_t t : steady(240, 2, 2300 * kMs)) burst.push_back(t);

    struct Case {
        const char* what;
        double hz;
        std::vector<int64_t> arrivals;
        size_t least, most;      // passed in all
        size_t mostInASecond;
        int64_t closest;         // ns between two passed frames, at least
    };
    const Case cases[] = {
        {"240 Hz at 10", 10, steady(240, 10), 100, 100, 10, 100 * kMs - 5 * kMs},
        {"240 Hz at 100: gaps of 3 and 2 frames", 100, steady(240, 10), 1000, 1000, 100, 8 * kMs},
        {"240 Hz with 2 ms of jitter at 10", 10, jittered, 99, 101, 11, 50 * kMs},
        {"a burst after a pause at 10", 10, burst, 38, 45, 11, 50 * kMs},
        {"a rate above the stream's: every frame", 1000, steady(120, 2), 240, 240, 120, 8 * kMs},
        {"no rate: every frame", 0, steady(240, 1), 240, 240, 240, 4 * kMs},
    };
    for (const Case& c : cases) {
        RateLimit rate(c.hz);
        std::vector<int64_t> passed;
        for (int64_t t : c.arrivals)
            if (rate.Admit(t)) passed.push_back(t);
        EXPECT_GE(passed.size(), c.least) << c.what;
        EXPECT_LE(passed.size(), c.most) << c.what;
        size_t most = 0;
        for (size_t i = 0; i < passed.size(); ++i)
            most = std::max<size_t>(most, std::lower_bound(passed.begin(), passed.end(), passed[i] + 1'000'000'000) - passed.begin() - i);
        EXPECT_LE(most, c.mostInASecond) << c.what;
        for (size_t i = 1; i < passed.size(); ++i) EXPECT_GE(passed[i] - passed[i - 1], c.closest) << c.what << ": frame " << i;
    }
}

TEST(BridgeOptions, OscAndMqttStatusOptions) {
    auto parse = [](std::vector<const char*> args, BridgeOptions& o) {
        args.insert(args.begin(), "kinlume-bridge");
        return ParseBridgeOptions(static_cast<int>(args.size()), args.data(), o);
    };
    BridgeOptions o;
    ASSERT_TRUE(parse({"--osc", "127.0.0.1:9000", "--osc-euler", "ZYXr", "--osc-rate", "30", "--mqtt", "b", "--mqtt-status-format", "json"}, o).proceed);
    EXPECT_EQ(o.osc.eulerOrder, 12);
    EXPECT_EQ(o.oscRate, 30);
    EXPECT_TRUE(o.mqtt.statusJson);
    BridgeOptions plain;
    ASSERT_TRUE(parse({"--osc", "127.0.0.1:9000", "--mqtt", "b"}, plain).proceed);
    EXPECT_EQ(plain.osc.eulerOrder, -1);
    EXPECT_FALSE(plain.mqtt.statusJson);
    EXPECT_FALSE(plain.retime);
    BridgeOptions retimed;
    ASSERT_TRUE(parse({"--osc", "127.0.0.1:9000", "--osc-rate", "90", "--mqtt", "b", "--retime"}, retimed).proceed);
    EXPECT_TRUE(retimed.retime);
    for (std::vector<const char*> bad : {std::vector<const char*>{"--mqtt", "b", "--retime"},
                                         std::vector<const char*>{"--osc", "h:1", "--osc-euler", "XYZ"},
                                         std::vector<const char*>{"--mqtt", "b", "--osc-rate", "10"},
                                         std::vector<const char*>{"--osc", "h:1", "--mqtt-status-format", "plain"},
                                         std::vector<const char*>{"--mqtt", "b", "--mqtt-status-format", "yaml"}}) {
        BridgeOptions ignored;
        const auto outcome = parse(bad, ignored);
        EXPECT_FALSE(outcome.proceed) << bad[0] << " " << bad[1] << " " << bad[2];
        EXPECT_EQ(outcome.exitCode, 2) << bad[2];
    }
}

// --retime's grid: sample k at exactly start + k / hz, however the sampler
// wakes; missed samples taken late, those too old skipped and counted.
TEST(SampleGrid, SamplesOnOneGridCaughtUpOrSkippedWhenLate) {
    constexpr int64_t kStart = 5'000'000'000;
    const double hz = 150;   // 6,666,666.67 ns: rounded periods would drift
    auto at = [&](int64_t k) { return kStart + std::llround(static_cast<double>(k) * 1e9 / hz); };
    SampleGrid grid(hz);
    EXPECT_EQ(grid.Due(7), 7);
    ASSERT_EQ(grid.Next(kStart), kStart);
    EXPECT_FALSE(grid.Next(at(1) - 1));
    EXPECT_EQ(grid.Due(0), at(1));
    // Woken on time for a while.
    for (int64_t k = 1; k < 1500; ++k) {
        ASSERT_EQ(grid.Next(at(k)), at(k)) << k;
        ASSERT_FALSE(grid.Next(at(k))) << k;
    }
    // 150 ms late: every missed sample, in order, then nothing until the next is due.
    const int64_t late = at(1500) + 150'000'000;
    int64_t k = 1500;
    while (auto t = grid.Next(late)) ASSERT_EQ(*t, at(k++));
    EXPECT_EQ(k, 1523);
    EXPECT_EQ(grid.Skipped(), 0u);
    // Two seconds late: only what lies within the catch-up is taken.
    const int64_t stalled = at(k) + 2'000'000'000;
    std::vector<int64_t> taken;
    while (auto t = grid.Next(stalled)) taken.push_back(*t);
    ASSERT_FALSE(taken.empty());
    const int64_t first = std::llround(static_cast<double>(taken.front() - kStart) * hz / 1e9);
    EXPECT_GE(taken.front(), stalled - SampleGrid::CATCH_UP_NS);
    EXPECT_LT(at(first - 1), stalled - SampleGrid::CATCH_UP_NS);
    for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], at(first + static_cast<int64_t>(i))) << i;  // still on the grid
    EXPECT_LE(at(first + static_cast<int64_t>(taken.size()) - 1), stalled);
    EXPECT_GT(at(first + static_cast<int64_t>(taken.size())), stalled);
    EXPECT_EQ(grid.Skipped(), static_cast<uint64_t>(first - k));
}

tools::SharedFrame NumberedFrame(int32_t number) {
    auto frame = std::make_shared<tools::FrameSnapshot>();
    frame->frame = number;
    return frame;
}

TEST(RecentFrames, TheNewestAtOrBeforeATimeAcrossLateFramesAndRestarts) {
    RecentFrames frames;
    EXPECT_EQ(frames.AtOrBefore(10), nullptr);
    for (int32_t n = 1; n <= 100; ++n)
        if (n != 60) frames.Keep(NumberedFrame(n));
    frames.Keep(NumberedFrame(60));   // late: the list stays in order without it
    // The last 64 kept: 36 to 100 without 60.
    static_assert(RecentFrames::KEPT == 64);
    struct Case {
        double at;
        int32_t frame;   // 0: none
    };
    const Case cases[] = {{50.7, 50}, {50, 50}, {60.5, 59}, {100, 100}, {250.2, 100}, {35.9, 0}, {36, 36}};
    for (const Case& c : cases) {
        const tools::SharedFrame found = frames.AtOrBefore(c.at);
        if (c.frame == 0) {
            EXPECT_EQ(found, nullptr) << c.at;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.at;
        EXPECT_EQ(found->frame, c.frame) << c.at;
    }
    // Frames that go back are late, until the server's restart is known: then the old frames are gone.
    frames.Keep(NumberedFrame(3));
    EXPECT_EQ(frames.AtOrBefore(50)->frame, 50);
    frames.StartOver(NumberedFrame(3));
    EXPECT_EQ(frames.AtOrBefore(50)->frame, 3);
    EXPECT_EQ(frames.AtOrBefore(2.5), nullptr);
    frames.Keep(NumberedFrame(4));
    EXPECT_EQ(frames.AtOrBefore(50)->frame, 4);
}

TEST(RetimedFrames, PosesReplacedByTheRetimersTheRestKept) {
    tools::FrameSnapshot base;
    base.frame = 7;
    base.latency = 3.5f;
    base.labeled = {{12, 1, 2, 3, 0.01f}};
    base.bodies = {tools::SnapshotBody{1, 0, 1, 1, 1, 0, 0, 0, 1, 0.001f, {{5, 1, 1, 1, 0.01f}}},
                   tools::SnapshotBody{2, 0, 2, 2, 2, 0, 0, 0, 1, 0, {}},
                   tools::SnapshotBody{1, 3, 3, 3, 3, 0, 0, 0, 1, 0, {}},   // segment 1 of skeleton 3: not rigid body 1
                   tools::SnapshotBody{9, 0, 9, 9, 9, 0, 0, 0, 1, 0, {}}};  // beyond the retimer's bodies
    const RetimedPose poses[] = {
        {1, 3, 30, 31, 32, 0, 0, 0.6f, 0.8f, PoseState_Predicted},
        {2, -1, 20, 21, 22, 0, 1, 0, 0, PoseState_Untracked},
        {1, -1, 10, 11, 12, 0.6f, 0, 0, 0.8f, PoseState_Interpolated},
    };
    const tools::SnapshotSample sample{1'000, 2'000, 7.25};
    const tools::FrameSnapshot f = Retimed(base, poses, sample);
    ASSERT_TRUE(f.sample);
    EXPECT_EQ(f.sample->frame, 7.25);
    EXPECT_EQ(f.sample->monotonicNs, 1'000);
    EXPECT_EQ(f.sample->utcNs, 2'000);
    EXPECT_EQ(f.frame, 7);
    EXPECT_EQ(f.latency, 3.5f);
    ASSERT_EQ(f.labeled.size(), 1u);
    ASSERT_EQ(f.bodies.size(), 4u);
    struct Want {
        float x, qx, qw;
        int32_t state;
    };
    const Want want[] = {{10, 0.6f, 0.8f, PoseState_Interpolated},
                         {20, 0, 0, PoseState_Untracked},   // the wire's untracked orientation, the last position
                         {30, 0, 0.8f, PoseState_Predicted},
                         {9, 0, 1, PoseState_Held}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(f.bodies[i].x, want[i].x) << i;
        EXPECT_EQ(f.bodies[i].qx, want[i].qx) << i;
        EXPECT_EQ(f.bodies[i].qw, want[i].qw) << i;
        EXPECT_EQ(f.bodies[i].poseState, want[i].state) << i;
    }
    EXPECT_EQ(f.bodies[1].qy, 0);
    EXPECT_EQ(f.bodies[0].markers.size(), 1u);
    EXPECT_EQ(f.bodies[0].meanError, 0.001f);
}

// The frame copy that the listener thread would keep: bodies, then segments.
tools::SharedFrame CopyOf(const sFrameOfMocapData& f, int64_t arrivalNs, int64_t utcOffsetNs) {
    auto copy = std::make_shared<tools::FrameSnapshot>();
    copy->frame = f.iFrame;
    copy->arrivalKnown = true;
    copy->arrivalMonotonicNs = arrivalNs;
    copy->arrivalUtcNs = arrivalNs + utcOffsetNs;
    auto add = [&](const sRigidBodyData& b, int32_t skeleton) {
        copy->bodies.push_back(tools::SnapshotBody{b.ID, skeleton, b.x, b.y, b.z, b.qx, b.qy, b.qz, b.qw, b.MeanError, {}});
    };
    for (int i = 0; i < f.nRigidBodies; ++i) add(f.RigidBodies[i], 0);
    for (int s = 0; s < f.nSkeletons; ++s)
        for (int i = 0; i < f.Skeletons[s].nRigidBodies; ++i) add(f.Skeletons[s].RigidBodies[i], f.Skeletons[s].ID);
    return copy;
}

// A sample takes the poses one frame period before its grid time, between
// the frames around it (the simulator's motion there), with that time in
// both clocks; nothing before the stream reaches it or once it has stopped.
TEST(Sampler, TakesThePosesOnePeriodBackFromTheStreamsTimeBase) {
    sim::SceneConfig config;
    config.rate = 100;
    config.rigidBodies = 3;
    config.skeletonBodies = 3;
    sim::Scene scene(config);
    sim::Scene truth(config);
    constexpr int64_t kPeriod = 10'000'000;
    constexpr int64_t kStart = 1'000'000'000'000;
    constexpr int64_t kUtcOffset = 1'700'000'000'000'000'000;
    RetimerOptions options;
    options.historyFrames = static_cast<int32_t>(RecentFrames::KEPT);
    Retimer retimer(options);
    RecentFrames frames;
    Sampler sampler(retimer, frames, options.predictionPeriods, 30, [](tools::SharedFrame) {});
    EXPECT_EQ(sampler.Take(kStart), nullptr);   // no time base yet
    auto arrival = [&](uint64_t index) { return kStart + static_cast<int64_t>(index) * kPeriod; };
    for (uint64_t index = 0; index < 40; ++index) {
        const sFrameOfMocapData& f = scene.Build(index);
        frames.KeepAndFeed(CopyOf(f, arrival(index), kUtcOffset), retimer, [&] { retimer.Feed(f, arrival(index)); });
        // A line through a few frames is not trusted with the delay yet.
        if (index == 3) {
            EXPECT_EQ(sampler.Take(arrival(2) + kPeriod), nullptr);
        }
    }
    const int32_t bodies = 3 + 3;
    for (const double place : {20.0, 20.25, 33.5, 38.9, 39.0}) {
        SCOPED_TRACE(place);
        // One period later on the grid than the poses' time.
        const int64_t grid = kStart + std::llround(place * kPeriod) + kPeriod;
        const tools::SharedFrame f = sampler.Take(grid);
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(f->sample);
        EXPECT_EQ(f->sample->monotonicNs, grid - kPeriod);
        EXPECT_EQ(f->sample->utcNs, grid - kPeriod + kUtcOffset);
        EXPECT_NEAR(f->sample->frame, config.firstFrame + place, 1e-6);
        EXPECT_EQ(f->frame, config.firstFrame + static_cast<int32_t>(std::floor(place + 1e-9)));
        const sFrameOfMocapData& want = truth.BuildAt(place / config.rate);
        ASSERT_EQ(f->bodies.size(), static_cast<size_t>(bodies));
        for (int32_t i = 0; i < bodies; ++i) {
            const tools::SnapshotBody& b = f->bodies[static_cast<size_t>(i)];
            const sRigidBodyData& w = i < 3 ? want.RigidBodies[i] : want.Skeletons[0].RigidBodies[i - 3];
            EXPECT_EQ(b.id, w.ID);
            EXPECT_EQ(b.poseState, PoseState_Interpolated) << i;
            EXPECT_NEAR(b.x, w.x, 1e-5) << i;
            EXPECT_NEAR(b.y, w.y, 1e-5) << i;
            EXPECT_NEAR(b.z, w.z, 1e-5) << i;
            EXPECT_NEAR(std::abs(b.qx * w.qx + b.qy * w.qy + b.qz * w.qz + b.qw * w.qw), 1.0, 1e-5) << i;
        }
    }
    // Past the newest frame, within the bound: predicted; beyond it the stream has stopped.
    const tools::SharedFrame ahead = sampler.Take(arrival(39) + kPeriod + kPeriod / 2);
    ASSERT_NE(ahead, nullptr);
    EXPECT_EQ(ahead->frame, config.firstFrame + 39);
    EXPECT_EQ(ahead->bodies[0].poseState, PoseState_Predicted);
    EXPECT_EQ(sampler.Take(arrival(39) + kPeriod + 2 * kPeriod), nullptr);
    // Before the first frame there is no frame to take the rest from.
    EXPECT_EQ(sampler.Take(arrival(0) - kPeriod / 2 + kPeriod), nullptr);

    // The server restarts at half the rate: its frames count from the start, the old ones are gone,
    // and the delay is the new period once the time base fits enough of them.
    config.rate = 50;
    sim::Scene restarted(config);
    sim::Scene restartedTruth(config);
    const int64_t again = arrival(39) + 5 * kPeriod;
    for (uint64_t index = 0; index < 20; ++index) {
        const sFrameOfMocapData& f = restarted.Build(index);
        const int64_t at = again + static_cast<int64_t>(index) * 2 * kPeriod;
        frames.KeepAndFeed(CopyOf(f, at, kUtcOffset), retimer, [&] { retimer.Feed(f, at); });
    }
    EXPECT_EQ(retimer.Clock().restarts, 1);
    const tools::SharedFrame after = sampler.Take(again + 10 * 2 * kPeriod + kPeriod + 2 * kPeriod);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->sample->monotonicNs, again + 10 * 2 * kPeriod + kPeriod);
    EXPECT_NEAR(after->sample->frame, config.firstFrame + 10.5, 1e-6);
    EXPECT_EQ(after->frame, config.firstFrame + 10);
    EXPECT_EQ(after->arrivalMonotonicNs, again + 10 * 2 * kPeriod);   // the new server's frame 11, not the old one's
    EXPECT_EQ(after->bodies[0].poseState, PoseState_Interpolated);
    EXPECT_NEAR(after->bodies[0].x, restartedTruth.BuildAt(10.5 / config.rate).RigidBodies[0].x, 1e-5);
}

// The thread: samples at the grid's times reach the sink until Stop ends it.
TEST(Sampler, ThreadHandsEverySampleToTheSinkUntilStopped) {
    sim::SceneConfig config;
    config.rigidBodies = 1;
    config.skeletons = 0;
    sim::Scene scene(config);
    Retimer retimer;
    RecentFrames frames;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<tools::SharedFrame> got;
    Sampler sampler(retimer, frames, 1e9, 200, [&](tools::SharedFrame f) {
        std::lock_guard lock(mutex);
        got.push_back(std::move(f));
        arrived.notify_all();
    });
    // A stream that has just arrived, and a bound so wide that it never ends.
    const int64_t now = Retimer::Now();
    for (uint64_t index = 0; index < 20; ++index) {
        const sFrameOfMocapData& f = scene.Build(index);
        const int64_t at = now - static_cast<int64_t>(20 - index) * 8'333'333;
        frames.KeepAndFeed(CopyOf(f, at, 0), retimer, [&] { retimer.Feed(f, at); });
    }
    sampler.Start();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return got.size() >= 10; }));
    }
    sampler.Stop();
    std::lock_guard lock(mutex);
    // 5 ms apart, or a multiple where a busy machine made the thread skip samples.
    for (size_t i = 1; i < got.size(); ++i) {
        const int64_t step = got[i]->sample->monotonicNs - got[i - 1]->sample->monotonicNs;
        const int64_t periods = std::llround(static_cast<double>(step) / 5e6);
        EXPECT_GE(periods, 1) << i;
        EXPECT_LE(std::abs(step - periods * 5'000'000), 1) << i;
    }
}

TEST(FoxgloveProtocol, MessageDataIsOpcodeSubscriptionTimestampPayload) {
    const std::string data = foxglove::MessageData(0x01020304, 0x1122334455667788ULL, "{}");
    const unsigned char expected[] = {0x01, 0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, '{', '}'};
    ASSERT_EQ(data.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(data.data(), expected, sizeof expected), 0);
}

TEST(FoxgloveProtocol, ClientRequests) {
    auto subscribe = foxglove::ParseClientRequest(R"({"op":"subscribe","subscriptions":[{"id":7,"channelId":1},{"id":8,"channelId":3}]})");
    ASSERT_EQ(subscribe.op, "subscribe") << subscribe.error;
    ASSERT_EQ(subscribe.subscribe.size(), 2u);
    EXPECT_EQ(subscribe.subscribe[1].id, 8u);
    EXPECT_EQ(subscribe.subscribe[1].channelId, 3u);
    auto unsubscribe = foxglove::ParseClientRequest(R"({"op":"unsubscribe","subscriptionIds":[7]})");
    ASSERT_EQ(unsubscribe.op, "unsubscribe");
    EXPECT_EQ(unsubscribe.unsubscribe, std::vector<uint32_t>{7});

    std::string many = R"({"op":"subscribe","subscriptions":[)";
    for (int i = 0; i < 300; ++i) many += std::string(i ? "," : "") + R"({"id":1,"channelId":1})";
    many += "]}";
    for (const std::string& bad : {std::string("not json"), std::string("[]"), std::string(R"({"op":1})"),
                                   std::string(R"({"op":"advertise","channels":[]})"), std::string(R"({"op":"subscribe"})"),
                                   std::string(R"({"op":"subscribe","subscriptions":[{"id":-1,"channelId":1}]})"),
                                   std::string(R"({"op":"subscribe","subscriptions":[{"id":4294967296,"channelId":1}]})"),
                                   std::string(R"({"op":"subscribe","subscriptions":[{"id":"1","channelId":1}]})"),
                                   std::string(R"({"op":"unsubscribe","subscriptionIds":[1.5]})"), many}) {
        auto request = foxglove::ParseClientRequest(bad);
        EXPECT_TRUE(request.op.empty()) << bad;
        EXPECT_FALSE(request.error.empty()) << bad;
    }
}

}  // namespace
}  // namespace kinlume::test
