// The bridge's pure parts: HOST:PORT options, the Foxglove protocol's client
// requests and binary frames.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "tools/bridge/BridgeOptions.h"
#include "tools/bridge/FoxgloveProtocol.h"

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
