// The page's server without a stream: every file of the fixed set is
// served, everything else is refused with its 4xx and the server stays up.
// Also the pieces the server builds messages from: text cleaning, the frame
// message layout and the command line.
#include <gtest/gtest.h>

#include <kinlume/KinlumeVersion.h>

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include "ViewTestClient.h"
#include "tools/view/Assets.h"
#include "tools/view/FrameMessage.h"
#include "tools/view/FramePublisher.h"
#include "tools/view/HttpServer.h"
#include "tools/view/JsonMessages.h"
#include "tools/view/StreamStats.h"
#include "tools/view/ViewOptions.h"

namespace kinlume::test {

using namespace view;

namespace {

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_Server.Start("127.0.0.1", 0, error)) << error;
        m_Port = m_Server.Port();
    }
    HttpServer m_Server{60};
    uint16_t m_Port = 0;
};

TEST_F(HttpTest, ServesThePageAndEveryAsset) {
    ASSERT_TRUE(HaveLibraries()) << "built without three.js and uPlot: run npm ci in tools/view/web";
    for (const char* path : {"/index.html", "/app.js", "/scene.js", "/plots.js", "/protocol.js", "/style.css", "/build.js",
                             "/vendor/three.module.js", "/vendor/three.core.js", "/vendor/addons/controls/OrbitControls.js",
                             "/vendor/uPlot.esm.js", "/vendor/uPlot.min.css"})
        EXPECT_NE(FindAsset(path), nullptr) << path;
    for (const Asset& asset : Assets()) {
        HttpReply reply = Get(m_Port, asset.path);
        EXPECT_EQ(reply.status, 200) << asset.path;
        EXPECT_EQ(reply.contentType, asset.type) << asset.path;
        EXPECT_EQ(reply.body.size(), asset.body.size()) << asset.path;
        EXPECT_TRUE(reply.body == asset.body) << asset.path;
        EXPECT_FALSE(asset.body.empty()) << asset.path;
    }
    HttpReply root = Get(m_Port, "/?reload=1");
    EXPECT_EQ(root.status, 200);
    EXPECT_NE(root.body.find("<title>kinlume-view</title>"), std::string::npos);
    // The page learns from its build that it has its scripts.
    EXPECT_NE(FindAsset("/build.js")->body.find("builtWithoutScripts = false;"), std::string::npos);
    // The add-ons import three.js by path: the page has no import map.
    EXPECT_EQ(FindAsset("/vendor/addons/controls/OrbitControls.js")->body.find("from 'three'"), std::string::npos);
}

TEST_F(HttpTest, RefusesAnythingElseAndStaysUp) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(m_Port) + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"unknown path", "GET /secret HTTP/1.1\r\n" + host + "\r\n", 404},
        {"file outside the set", "GET /../CMakeLists.txt HTTP/1.1\r\n" + host + "\r\n", 400},
        {"dot-dot inside", "GET /vendor/../index.html HTTP/1.1\r\n" + host + "\r\n", 400},
        {"dot-dot in the query", "GET /index.html?x=/../../etc/passwd HTTP/1.1\r\n" + host + "\r\n", 400},
        {"encoded dot-dot is just an unknown name", "GET /%2e%2e/etc/passwd HTTP/1.1\r\n" + host + "\r\n", 404},
        {"backslash", "GET /..\\index.html HTTP/1.1\r\n" + host + "\r\n", 400},
        {"absolute form", "GET http://example.invalid/index.html HTTP/1.1\r\n" + host + "\r\n", 400},
        {"POST", "POST /index.html HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405},
        {"PUT", "PUT /index.html HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405},
        {"DELETE", "DELETE /index.html HTTP/1.1\r\n" + host + "\r\n", 405},
        {"HEAD", "HEAD /index.html HTTP/1.1\r\n" + host + "\r\n", 405},
        {"a body", "GET /index.html HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\n" + std::string(100, 'x'), 413},
        {"oversized header", "GET /index.html HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
        {"many headers", "GET / HTTP/1.1\r\n" + host + [] {
             std::string h;
             for (int i = 0; i < 2000; ++i) h += "X-" + std::to_string(i) + ": v\r\n";
             return h;
         }() + "\r\n", 431},
        {"garbage", [] {
             const char bytes[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03garbage\r\n\r\n";
             return std::string(bytes, sizeof bytes - 1);
         }(), 400},
        {"no version", "GET /\r\n\r\n", 400},
        {"bad header line", "GET / HTTP/1.1\r\nno colon here\r\n\r\n", 400},
        {"WebSocket on another path",
         "GET /index.html HTTP/1.1\r\n" + host +
             "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
         404},
    };
    for (const Case& c : cases) {
        HttpReply reply = RawRequest(m_Port, c.request);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.body.find("<html"), std::string::npos) << c.what << ": a refusal carries no page";
    }
    // Connections that give up halfway or say nothing.
    for (const std::string& partial : {std::string(), std::string("GET /index.h"), std::string(5000, 'A')}) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_Port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        if (!partial.empty()) {
            ASSERT_GT(send(fd, partial.data(), partial.size(), MSG_NOSIGNAL), 0);
        }
        close(fd);
    }
    EXPECT_EQ(Get(m_Port, "/").status, 200) << "the server stopped serving after the refusals";
}

TEST(ViewTextTest, ServerTextsAreCleanedBeforeTheyReachAPage) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"Body1" + std::string(251, ' '), "Body1"},
        {std::string("a\0b", 3), "a"},
        {"tab\there\nnew\rline\x1b[31m\x7f", "tabherenewline[31m"},
        {"<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"},   // text, shown as text by the page
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"bad\xff\xfe", "bad\xef\xbf\xbd\xef\xbf\xbd"},
        {std::string(300, 'x'), std::string(255, 'x')},
        {std::string(254, 'x') + "\xc3\xa9", std::string(254, 'x') + "\xef\xbf\xbd"},   // cut inside a character
    };
    for (const Case& c : cases) EXPECT_EQ(CleanText(c.in), c.out) << c.in;

    KinlumeML::RigidBody body;
    body.Name = "evil\"},{\"kind\":\"x";
    body.type = KinlumeML::eRigidbodyData;
    auto model = std::make_shared<KinlumeML::RigidBody>(body);
    std::string message = ModelsMessage(ModelsJson({model}, AxisConversion()));
    auto parsed = nlohmann::json::parse(message);
    ASSERT_EQ(parsed["models"].size(), 1u);
    EXPECT_EQ(parsed["models"][0]["name"], "evil\"},{\"kind\":\"x");
}

TEST(ViewFrameMessageTest, EncodesByTheDocumentedLayout) {
    KinlumeML::FrameOfMocapData f;
    f.iFrame = 4711;
    f.fLatency = 2.5f;
    f.nRigidBodies = 2;
    for (int i = 0; i < 2; ++i) {
        auto& b = f.RigidBodies[i];
        b.ID = 10 + i;
        b.x = 1.0f + i, b.y = 2.0f, b.z = -3.0f, b.qx = 0.1f, b.qy = 0.2f, b.qz = 0.3f, b.qw = 0.9f, b.MeanError = 0.001f;
    }
    // A skeleton without segments keeps its place.
    f.nSkeletons = 2;
    f.Skeletons[0].ID = 3;
    f.Skeletons[0].nRigidBodies = 3;
    for (int j = 0; j < 3; ++j) f.Skeletons[0].RigidBodies[j].ID = (3 << 16) | (j + 1);
    f.Skeletons[1].ID = 4;
    f.Skeletons[1].nRigidBodies = 0;
    f.nMarkers = 2;
    f.LabeledMarkers[1] = {};
    f.LabeledMarkers[1].ID = 77;
    f.LabeledMarkers[1].x = 5.0f;
    f.LabeledMarkers[1].size = 0.02f;
    f.nOtherMarkers = 1;
    f.OtherMarkers[0].z = 9.0f;
    FrameMeta meta;
    meta.sequence = 12;
    meta.receiveTime = 3.25;
    meta.window = {100, 4, 8.3f, 16.6f, 8.25f, 0.5f};
    std::string out;
    EncodeFrame(tools::TakeSnapshot(f, 0), meta, out);
    EXPECT_EQ(out.size(), FRAME_HEADER_SIZE + 2 * 36 + 8 + 3 * 36 + 8 + 2 * 20 + 12);
    auto d = DecodeFrame(out);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->sequence, 12u);
    EXPECT_EQ(d->frame, 4711);
    EXPECT_EQ(d->latency, 2.5f);
    EXPECT_EQ(d->receiveTime, 3.25);
    EXPECT_EQ(d->receivedTotal, 100);
    EXPECT_EQ(d->missedTotal, 4);
    EXPECT_EQ(d->meanIntervalMs, 8.3f);
    EXPECT_EQ(d->maxIntervalMs, 16.6f);
    EXPECT_EQ(d->medianIntervalMs, 8.25f);
    EXPECT_EQ(d->jitterMs, 0.5f);
    ASSERT_EQ(d->bodies.size(), 2u);
    EXPECT_EQ(d->bodies[1].id, 11);
    EXPECT_EQ(d->bodies[1].x, 2.0f);
    EXPECT_EQ(d->bodies[1].qw, 0.9f);
    EXPECT_EQ(d->bodies[1].meanError, 0.001f);
    ASSERT_EQ(d->skeletons.size(), 2u);
    EXPECT_EQ(d->skeletons[0].id, 3);
    ASSERT_EQ(d->skeletons[0].segments.size(), 3u);
    EXPECT_EQ(d->skeletons[0].segments[2].id, (3 << 16) | 3);
    EXPECT_EQ(d->skeletons[1].id, 4);
    EXPECT_TRUE(d->skeletons[1].segments.empty());
    ASSERT_EQ(d->labeled.size(), 2u);
    EXPECT_EQ(d->labeled[1].first, 77);
    EXPECT_EQ(d->labeled[1].second, (std::vector<float>{5.0f, 0.0f, 0.0f, 0.02f}));
    ASSERT_EQ(d->other.size(), 1u);
    EXPECT_EQ(d->other[0][2], 9.0f);

    // Counts beyond the object's arrays (as a server may announce) are capped.
    f.nRigidBodies = 5000;
    f.nMarkers = -3;
    EncodeFrame(tools::TakeSnapshot(f, 0), meta, out);
    d = DecodeFrame(out);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bodies.size(), f.RigidBodies.size());
    EXPECT_TRUE(d->labeled.empty());
}

// The interval figures come from the arrival times handed in, whatever the
// moment of the call; the jitter is the 99th percentile of the recent
// intervals' distance from their median.
TEST(ViewStreamStatsTest, IntervalsAndJitterFollowTheArrivals) {
    using Clock = StreamStats::Clock;
    using std::chrono::microseconds;
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> runs;  // (intervals, each in µs), in order
        float median, jitter, mean;
    };
    const std::vector<Case> cases = {
        {"an even 500 Hz stream", {{400, 2000}}, 2.0f, 0.0f, 2.0f},
        // 2 % of the intervals 1 ms late, each followed by one 1 ms early.
        {"a few late frames", {{98, 2000}, {1, 3000}, {1, 1000}, {98, 2000}, {1, 3000}, {1, 1000}}, 2.0f, 1.0f, 2.0f},
        // Only the last 1024 intervals count for the jitter.
        {"an old slow stretch has left the window", {{3000, 10000}, {1024, 2000}}, 2.0f, 0.0f, 2.0f},
    };
    for (const Case& c : cases) {
        StreamStats stats;
        Clock::time_point arrival{};
        int32_t frame = 1;
        stats.OnFrame(frame, arrival);
        for (const auto& [count, micros] : c.runs) {
            if (&c == &cases[2] && micros == 2000) stats.TakeWindow();  // the mean covers the last window only
            for (int i = 0; i < count; ++i) {
                arrival += microseconds(micros);
                stats.OnFrame(++frame, arrival);
            }
        }
        const StreamWindow w = stats.TakeWindow();
        EXPECT_FLOAT_EQ(w.medianIntervalMs, c.median) << c.what;
        EXPECT_NEAR(w.jitterMs, c.jitter, 1e-4) << c.what;
        EXPECT_NEAR(w.meanIntervalMs, c.mean, 1e-3) << c.what;
        EXPECT_EQ(w.missedTotal, 0) << c.what;
    }
    // An arrival earlier than the one before (a clock set back) starts the
    // intervals afresh instead of counting a negative one.
    StreamStats stats;
    const Clock::time_point start = Clock::time_point{} + std::chrono::seconds(10);
    stats.OnFrame(1, start);
    stats.OnFrame(2, start + microseconds(4000));
    stats.OnFrame(3, start - std::chrono::seconds(5));
    stats.OnFrame(4, start - std::chrono::seconds(5) + microseconds(4000));
    const StreamWindow w = stats.TakeWindow();
    EXPECT_FLOAT_EQ(w.meanIntervalMs, 4.0f);
    EXPECT_FLOAT_EQ(w.maxIntervalMs, 4.0f);
    EXPECT_FLOAT_EQ(w.jitterMs, 0.0f);
}

TEST(ViewFramePublisherTest, CountsEveryFrameAndEncodesOnlyWhenAPageAsks) {
    FrameHub hub(60);
    FramePublisher publisher(hub);
    KinlumeML::FrameOfMocapData f;
    for (int n = 1; n <= 50; ++n) {
        f.iFrame = n == 50 ? 60 : n;  // nine numbers missing before the last
        publisher.OnFrame(f);
    }
    EXPECT_EQ(publisher.FramesReceived(), 50u);
    EXPECT_EQ(publisher.FramesMissed(), 10u);
    EXPECT_EQ(hub.FramesPublished(), 0u) << "no page asked for a frame";
}

// The connection options are the shared ones (tested with kinlume-stream);
// here they must be present and checked alike, beside the viewer's own.
TEST(ViewOptionsTest, CommandLine) {
    struct Case {
        std::vector<const char*> args;
        int exitCode;       // -1: the run proceeds
        const char* text;   // part of what is printed (--help, --version or the error), or ""
    };
    const std::string version = std::string("kinlume-view ") + KINLUME_VERSION_STRING;
    const std::vector<Case> cases = {
        {{}, -1, ""},
        {{"--server=10.1.2.3", "-l", "10.1.2.4", "-u", "-p", "1600", "--connect-timeout", "0.5"}, -1, ""},
        {{"-s", "localhost", "--unicast"}, -1, ""},
        {{"--simulate", "--rigid-bodies", "7", "--rate=240", "--protocol", "2.1", "--listen", "127.0.0.1:0"}, -1, ""},
        {{"--listen", "[::1]:9000", "--display-rate=30", "-t", "2.5"}, -1, ""},
        {{"--listen", "0.0.0.0:8080", "--allow-remote"}, -1, ""},
        {{"--listen", "0.0.0.0:8080"}, 2, "add --allow-remote"},
        {{"--listen", "192.168.1.20:8080"}, 2, "add --allow-remote"},
        {{"--listen", "9000"}, -1, ""},
        {{"--listen", "localhost:80"}, -1, ""},
        {{"--allow-remote", "--token-file", "/some/file"}, -1, ""},
        {{"--listen", "localhost"}, 2, "--listen"},
        {{"--listen", "example.com:80"}, 2, "--listen"},
        {{"--log-level", "DEBUG"}, -1, ""},
        {{"--listen", "127.0.0.1"}, 2, "--listen"},
        {{"--listen", "127.0.0.1:70000"}, 2, "--listen"},
        {{"--listen", "127.0.0.1:"}, 2, "--listen"},
        {{"--listen", "127.0.0.1:80x"}, 2, "--listen"},
        {{"--listen", "127.0.0.1:-1"}, 2, "--listen"},
        {{"--rigid-bodies", "3"}, 2, "need --simulate"},
        {{"--simulate", "--server", "10.0.0.1"}, 2, "picks its own server"},
        {{"--simulate", "--rigid-bodies", "5000"}, 2, "rigid"},
        {{"--multicast-group", "10.0.0.1"}, 2, "multicast address"},
        {{"--command-port", "0"}, 2, "command-port"},
        {{"--connect-timeout", "0"}, 2, "connect-timeout"},
        {{"--display-rate", "0"}, 2, "display-rate"},
        {{"--seconds", "0"}, 2, "seconds"},
        {{"--seconds", "-1"}, 2, "seconds"},
        {{"--log-level", "3"}, 2, "log-level"},
        {{"--data-port", "1600", "-g", "239.1.2.3"}, -1, ""},
        {{"--lisen", "127.0.0.1:0"}, 2, "did you mean --listen?"},
        {{"--bogus"}, 2, "bogus"},
        {{"--help"}, 0, "--listen [ADDR:]PORT"},
        {{"--help"}, 0, "--allow-remote"},
        {{"--help"}, 0, "--connect-timeout"},
        {{"--help"}, 0, "130"},
        {{"--version"}, 0, version.c_str()},
        {{"-V"}, 0, version.c_str()},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"kinlume-view"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ViewOptions o;
        tools::ParseOutcome outcome = ParseViewOptions(static_cast<int>(argv.size()), argv.data(), o);
        const std::string where = (c.args.empty() ? std::string() : c.args[0]) + ": " + outcome.err;
        EXPECT_EQ(outcome.proceed, c.exitCode < 0) << where;
        if (c.exitCode >= 0) {
            EXPECT_EQ(outcome.exitCode, c.exitCode) << where;
        }
        EXPECT_NE((outcome.out + outcome.err).find(c.text), std::string::npos) << where << outcome.out;
        if (c.exitCode == tools::EXIT_USAGE) {
            EXPECT_EQ(outcome.err.rfind("kinlume-view: ", 0), 0u) << where;
        }
    }

    ViewOptions defaults;
    const char* none[] = {"kinlume-view"};
    ASSERT_TRUE(ParseViewOptions(1, none, defaults).proceed);
    EXPECT_EQ(defaults.listenAddress, "127.0.0.1");
    EXPECT_EQ(defaults.listenPort, 8080);
    EXPECT_EQ(defaults.displayRate, 60);
    EXPECT_EQ(defaults.seconds, 0);
    EXPECT_EQ(defaults.connection.logLevel, tools::LogLevel::Warning);
    EXPECT_EQ(defaults.connection.serverAddress, "127.0.0.1");
    EXPECT_FALSE(defaults.connection.unicast);

    ViewOptions o;
    const char* argv[] = {"kinlume-view", "--simulate", "--rigid-bodies", "7", "--listen", "[::1]:9000",
                          "-v", "--display-rate=30", "-t", "2.5"};
    tools::ParseOutcome outcome = ParseViewOptions(10, argv, o);
    ASSERT_TRUE(outcome.proceed) << outcome.err;
    EXPECT_TRUE(o.connection.simulate);
    EXPECT_EQ(o.connection.simOptions.scene.rigidBodies, 7);
    EXPECT_EQ(o.listenAddress, "::1");
    EXPECT_EQ(o.listenPort, 9000);
    EXPECT_EQ(o.connection.logLevel, tools::LogLevel::Debug);
    EXPECT_EQ(o.displayRate, 30);
    EXPECT_EQ(o.seconds, 2.5);
    EXPECT_TRUE(IsLoopback(o.listenAddress));
    EXPECT_TRUE(IsLoopback("127.0.0.2"));
    EXPECT_FALSE(IsLoopback("0.0.0.0"));
    EXPECT_FALSE(IsLoopback("::"));

    const char* remote[] = {"kinlume-view", "--server", "localhost", "--log-level", "error", "--listen", "0.0.0.0:0", "--allow-remote"};
    ViewOptions r;
    outcome = ParseViewOptions(8, remote, r);
    ASSERT_TRUE(outcome.proceed) << outcome.err;
    EXPECT_EQ(r.connection.serverAddress, "127.0.0.1") << "host names resolve as for kinlume-stream";
    EXPECT_EQ(r.connection.logLevel, tools::LogLevel::Error);
    EXPECT_EQ(r.listenAddress, "0.0.0.0");
    EXPECT_EQ(r.listenPort, 0);
    EXPECT_TRUE(r.allowRemote);
    EXPECT_FALSE(r.giveUp) << "a viewer waits for its server unless told otherwise";

    for (auto [text, port] : {std::pair{"9000", 9000}, std::pair{"localhost:9001", 9001}}) {
        const char* listen[] = {"kinlume-view", "--listen", text, "--connect-timeout", "3"};
        ViewOptions l;
        ASSERT_TRUE(ParseViewOptions(5, listen, l).proceed) << text;
        EXPECT_EQ(l.listenAddress, "127.0.0.1") << text;
        EXPECT_EQ(l.listenPort, port) << text;
        EXPECT_TRUE(l.giveUp) << "--connect-timeout given";
    }
}

}  // namespace
}  // namespace kinlume::test
