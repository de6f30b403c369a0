// The bridge's pure parts: server names made into topic levels and OSC
// addresses, HOST:PORT options, the Foxglove protocol's client requests and
// binary frames, and the copy of a native frame the outputs share.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "tools/bridge/BridgeFrame.h"
#include "tools/bridge/BridgeOptions.h"
#include "tools/bridge/FoxgloveProtocol.h"
#include "tools/bridge/Names.h"
#include "tools/sim/Scene.h"

namespace kinlume::test {

using namespace bridge;

namespace {

TEST(BridgeNames, TopicLevelsAndOscPartsHoldOnlyWhatTheirSyntaxAllows) {
    struct Case {
        std::string name, topic, osc;
    };
    const Case cases[] = {
        {"Wand", "Wand", "Wand"},
        {"a/b", "a_b", "a_b"},                        // a level separator in either
        {"+#", "__", "+_"},                           // MQTT wildcards ("+" is plain in OSC)
        {"x*?,[]{}", "x*?,[]{}", "x_______"},         // OSC patterns, fine in a topic
        {"two words", "two_words", "two_words"},
        {std::string("nul\0in", 6), "nul_in", "nul_in"},
        {"\x1b[31mred", "_[31mred", "__31mred"},      // an escape sequence
        {"caf\xc3\xa9", "caf__", "caf__"},            // not ASCII
        {"", "_", "_"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TopicLevel(c.name), c.topic) << c.name;
        EXPECT_EQ(OscPart(c.name), c.osc) << c.name;
    }
    EXPECT_EQ(TopicLevel(std::string(500, 'a')).size(), 64u);
}

TEST(BridgeNames, UniqueLevelsKeepTwoBodiesApart) {
    const std::map<int32_t, std::string> names{{1, "Wand"}, {2, "Wand"}, {3, "a/b"}, {4, "a_b"}, {5, ""}, {6, "Tool"}};
    const auto levels = UniqueLevels(names, TopicLevel);
    EXPECT_EQ(levels.at(1), "Wand_1");
    EXPECT_EQ(levels.at(2), "Wand_2");
    EXPECT_EQ(levels.at(3), "a_b_3");
    EXPECT_EQ(levels.at(4), "a_b_4");
    EXPECT_EQ(levels.at(5), "5");
    EXPECT_EQ(levels.at(6), "Tool");
}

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

TEST(BridgeFrame, SnapshotOfANativeFrameHoldsEveryEntry) {
    sim::SceneConfig config;
    config.rigidBodies = 3;
    config.skeletons = 2;
    config.skeletonBodies = 4;
    sim::Scene scene(config);
    const sFrameOfMocapData& f = scene.Build(42);
    const stream::FrameSnapshot s = SnapshotOf(f);
    EXPECT_EQ(s.frame, f.iFrame);
    EXPECT_EQ(s.latency, f.fLatency);
    ASSERT_EQ(s.bodies.size(), 3u + 2u * 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.bodies[i].skeleton, 0);
        EXPECT_EQ(s.bodies[i].id, f.RigidBodies[i].ID);
        EXPECT_EQ(s.bodies[i].qw, f.RigidBodies[i].qw);
        ASSERT_EQ(s.bodies[i].markers.size(), static_cast<size_t>(f.RigidBodies[i].nMarkers));
        EXPECT_EQ(s.bodies[i].markers[1].z, f.RigidBodies[i].Markers[1][2]);
    }
    const stream::SnapshotBody& segment = s.bodies[3 + 4 + 2];   // second skeleton, third segment
    EXPECT_EQ(segment.skeleton, f.Skeletons[1].ID);
    EXPECT_EQ(segment.id, f.Skeletons[1].RigidBodies[2].ID);
    EXPECT_EQ(segment.x, f.Skeletons[1].RigidBodies[2].x);
    ASSERT_EQ(s.labeled.size(), static_cast<size_t>(f.nMarkers));
    EXPECT_EQ(s.labeled.back().id, f.LabeledMarkers[f.nMarkers - 1].ID);
    ASSERT_EQ(s.sets.size(), static_cast<size_t>(f.nMarkerSets));
    EXPECT_EQ(s.sets[0].name, f.MarkerSets[0].MarkerSetName);
    EXPECT_EQ(s.others.size(), static_cast<size_t>(f.nOtherMarkers));
}

TEST(BridgeFrame, CountsBeyondTheCapacitiesAreClamped) {
    auto f = std::make_unique<sFrameOfMocapData>();
    f->nRigidBodies = MAX_RIGIDBODIES + 5;
    f->nSkeletons = -3;
    f->nMarkers = 1 << 30;
    f->nMarkerSets = MAX_MARKERSETS + 1;
    const stream::FrameSnapshot s = SnapshotOf(*f);
    EXPECT_EQ(s.bodies.size(), static_cast<size_t>(MAX_RIGIDBODIES));
    EXPECT_EQ(s.labeled.size(), static_cast<size_t>(MAX_LABELED_MARKERS));
    EXPECT_EQ(s.sets.size(), static_cast<size_t>(MAX_MARKERSETS));
    EXPECT_TRUE(s.others.empty());
}

}  // namespace
}  // namespace kinlume::test
