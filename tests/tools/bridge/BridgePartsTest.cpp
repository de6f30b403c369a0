// The bridge's pure parts: HOST:PORT options, the output rates, the
// Foxglove protocol's client requests and binary frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tools/bridge/BridgeOptions.h"
#include "tools/bridge/FoxgloveProtocol.h"
#include "tools/bridge/RateLimit.h"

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
    for (std::vector<const char*> bad : {std::vector<const char*>{"--osc", "h:1", "--osc-euler", "XYZ"},
                                         std::vector<const char*>{"--mqtt", "b", "--osc-rate", "10"},
                                         std::vector<const char*>{"--osc", "h:1", "--mqtt-status-format", "plain"},
                                         std::vector<const char*>{"--mqtt", "b", "--mqtt-status-format", "yaml"}}) {
        BridgeOptions ignored;
        const auto outcome = parse(bad, ignored);
        EXPECT_FALSE(outcome.proceed) << bad[2];
        EXPECT_EQ(outcome.exitCode, 2) << bad[2];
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
