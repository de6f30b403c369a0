// Recovery from a server that goes quiet, and the report of frames that
// cannot be decoded.
#include <memory>
#include <string>

#include "core/CoreTestSupport.h"
#include "core/DecodeFailureReport.h"
#include "tools/wire/Wire.h"

namespace kinlume::test {
namespace {

using Recovery = CoreTest;
using namespace std::chrono_literals;

const std::string kSilent = "[Client] Nothing heard from the server for 2 s; pinging it again every second.";
const std::string kSummary = "[Client] ";

// A frame no protocol version decodes: 10,000 marker sets in eight bytes.
Bytes UndecodableFrame(int iFrame) { return FakeServer::Packet(KIN_FRAME, wire::ByteWriter().I32(iFrame).I32(10000).bytes()); }

TEST(DecodeFailureReport, FirstFailureAtOnceThenOneReportASecondWithTheCount) {
    LogCapture log;
    DecodeFailureReport report;
    const auto t0 = DecodeFailureReport::Clock::now();
    const ProtocolVersion v{3, 0};
    EXPECT_TRUE(report.Failed("[Client] marker set count error.\n", v, t0));
    for (int i = 1; i <= 500; ++i) EXPECT_FALSE(report.Failed("x", v, t0 + std::chrono::milliseconds(i)));
    EXPECT_TRUE(report.Failed("[Client] marker set count error.", v, t0 + 1001ms));
    EXPECT_FALSE(report.Failed("", v, t0 + 1500ms));
    EXPECT_TRUE(report.Failed("", v, t0 + 2002ms));
    EXPECT_EQ(LogCapture::entries(),
              (std::vector<LogCapture::Entry>{
                  {3, "[Client] 1 stream frame(s) could not be decoded as protocol 3.0 since the last report: "
                      "[Client] marker set count error."},
                  {3, "[Client] 501 stream frame(s) could not be decoded as protocol 3.0 since the last report: "
                      "[Client] marker set count error."},
                  {3, "[Client] 2 stream frame(s) could not be decoded as protocol 3.0 since the last report: "
                      "malformed frame"},
              }));
}

// A unicast server restarts on its port with another protocol version and
// has forgotten its client. After two silent seconds the client pings the
// configured server once a second (saying so once), takes in the new ping
// reply and its version, and the new stream reaches the callback.
TEST_F(Recovery, RestartedUnicastServerIsPingedAgainAndItsNewVersionTakenIn) {
    FrameLog frames;
    auto client = std::make_unique<KinlumeClient>(1);
    client->SetDataCallback(&FrameLog::Callback, &frames);
    auto first = std::make_unique<FakeServer>();
    const uint16_t port = first->CommandPort();
    ASSERT_EQ(StartClient(*client, *first), 0);
    ASSERT_TRUE(WaitFor([&] { return Peek::Description(Core(*client)).HostPresent == 1; }));
    first->StreamFrames(first->ClientAddress(), 0, 20, 1000, FakeServer::Via::OtherPort);
    ASSERT_TRUE(WaitFor([&] { return frames.Count() > 0; }));
    first.reset();

    FakeServer second("127.0.0.1", port);
    const uint8_t app[4] = {4, 0, 0, 0};
    const uint8_t protocol[4] = {3, 0, 0, 0};
    second.SetPingReply("Restarted", app, protocol);
    ASSERT_TRUE(second.WaitForCount(KIN_PING, 1, 10s));
    ASSERT_TRUE(WaitFor([&] { return Peek::Version(Core(*client)).major == 3; }));
    EXPECT_STREQ(Peek::Description(Core(*client)).HostApp, "Restarted");
    const size_t before = frames.Count();
    second.StreamFrames(second.ClientAddress(), 1000, 50, 1000, FakeServer::Via::OtherPort);
    ASSERT_TRUE(WaitFor([&] { return frames.Count() >= before + 25; }));
    EXPECT_GE(frames.Frames().back(), 1000);
    EXPECT_EQ(CountLog(2, kSilent), 1);
    EXPECT_TRUE(WaitForLog(1, "[Client] The server is heard again."));
    // Pinged again at the configured address and port, once a second at most.
    const std::vector<Datagram> received = second.Received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0].command(), KIN_PING);
    EXPECT_LE(second.CountReceived(KIN_PING), 3);
    EXPECT_EQ(client->Uninitialize(), 0);
}

// A silent unicast server, while datagrams from another address keep
// arriving faster than the listener's wait tick: the server is still pinged
// again, as it is when nothing arrives at all.
TEST_F(Recovery, TrafficFromAnotherAddressDoesNotHoldBackThePingAgain) {
    KINLUME_SKIP_WITHOUT_ADDRESS("127.0.0.2");
    FakeServer server;
    FakeServer stranger("127.0.0.2");
    auto client = std::make_unique<KinlumeClient>(1);
    ASSERT_EQ(StartClient(*client, server), 0);
    ASSERT_TRUE(WaitFor([&] { return Peek::Description(Core(*client)).HostPresent == 1; }));
    const int pingsBefore = server.CountReceived(KIN_PING);
    const Bytes text = FakeServer::Packet(KIN_MESSAGE_TEXT, {'h', 'i', 0});
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (server.CountReceived(KIN_PING) == pingsBefore && std::chrono::steady_clock::now() < giveUp) {
        stranger.Send(server.ClientAddress(), text);
        std::this_thread::sleep_for(20ms);  // the pace of the traffic, not a wait for an outcome
    }
    EXPECT_GT(server.CountReceived(KIN_PING), pingsBefore);
    EXPECT_EQ(CountLog(2, kSilent), 1);
    EXPECT_EQ(client->Uninitialize(), 0);
}

// Every frame of a stream fails to decode: one report a second with the
// count, instead of the decoder's line for every frame.
TEST_F(Recovery, UndecodableStreamIsReportedOnceASecond) {
    FakeServer server;
    FrameLog frames;
    auto client = std::make_unique<KinlumeClient>(1);
    client->SetDataCallback(&FrameLog::Callback, &frames);
    ASSERT_EQ(StartClient(*client, server), 0);
    ASSERT_TRUE(WaitFor([&] { return Peek::Description(Core(*client)).HostPresent == 1; }));
    SetVerbosityGlobal(Verbosity_Error);
    Clear();
    const auto begin = std::chrono::steady_clock::now();
    constexpr int kFrames = 1500;
    for (int i = 0; i < kFrames; ++i) {
        server.Send(server.ClientAddress(), UndecodableFrame(i), FakeServer::Via::OtherPort);
        if (i % 25 == 24) std::this_thread::sleep_for(25ms);  // about 1,000 frames a second
    }
    SetVerbosityGlobal(Verbosity_Debug);
    server.Send(server.ClientAddress(), FakeServer::Packet(KIN_MESSAGE_TEXT, {'e', 'n', 'd', 0}),
                FakeServer::Via::OtherPort);
    ASSERT_TRUE(WaitForLog(4, "[Client] Received message: end"));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin);
    const int reports = CountLogStartingWith(3, kSummary + "");
    EXPECT_GE(reports, 1);
    EXPECT_LE(reports, 1 + static_cast<int>(seconds.count()));
    EXPECT_EQ(CountLogStartingWith(3, ""), reports);  // nothing else at level 3
    EXPECT_EQ(CountLogStartingWith(3, "[Client] 1 stream frame(s) could not be decoded as protocol 2.5"), 1);
    EXPECT_EQ(frames.Count(), 0u);
}

}  // namespace
}  // namespace kinlume::test
