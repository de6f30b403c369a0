// The unicast stream: the scenarios of both types (StreamScenarios.cpp), and
// frames on the command socket, told apart from polled frames by the port
// they come from.
#include "core/StreamScenarios.h"
#include "net/SocketApi.h"
#include "tools/wire/Wire.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kinlume::test {
namespace {

INSTANTIATE_TEST_SUITE_P(Unicast, Stream, ::testing::Values(ConnectionType_Unicast));

using UnicastStream = StreamScenario;

// A frame from the server's command port answers a poll only while one is
// outstanding; at any other time it is part of the stream, as frames from
// any other port are.
TEST_F(UnicastStream, FramesFromTheCommandPortAnswerOnlyAnOutstandingPoll) {
    Start(1);
    server.Send(server.ClientAddress(), FakeServer::FramePacket(43, {2, 5}), FakeServer::Via::CommandPort);
    ASSERT_TRUE(WaitFor([&] { return frames.Count() >= 1; }));
    server.SetReplies(KIN_FRAME_REQUEST, {FakeServer::FramePacket(42, {2, 5})});
    sFrameOfMocapData* polled = client->PollFrameOfData();
    ASSERT_NE(polled, nullptr);
    EXPECT_EQ(polled->iFrame, 42);
    server.StreamFrames(server.ClientAddress(), 100, 5, 2000, FakeServer::Via::OtherPort);
    ASSERT_TRUE(Drain({server.ClientAddress(), FakeServer::Via::OtherPort}));
    EXPECT_EQ(frames.Frames(), (std::vector<int>{43, 100, 101, 102, 103, 104}));
    EXPECT_EQ(Peek::StreamFrame(Core(*client)).iFrame, 104);
}

// A ping reply sent from the port the server streams from points the
// requests there; the frames from that port are still the stream.
TEST_F(UnicastStream, PingReplyFromTheStreamingPortKeepsTheStreamFlowing) {
    Start(1);
    const uint8_t app[4] = {3, 1, 4, 1};
    const uint8_t protocol[4] = {2, 5, 0, 0};
    server.Send(server.ClientAddress(), FakeServer::Packet(KIN_PING_REPLY, wire::MakeSenderInfo("Moved", app, protocol)),
                FakeServer::Via::OtherPort);
    ASSERT_TRUE(WaitFor([&] { return ntohs(Peek::ServerCommandAddr(Core(*client)).sin_port) != server.CommandPort(); }));
    constexpr int kFrames = 200;
    server.StreamFrames(server.ClientAddress(), 0, kFrames, 2000, FakeServer::Via::OtherPort);
    ASSERT_TRUE(Drain({server.ClientAddress(), FakeServer::Via::OtherPort}));
    const std::vector<int> got = frames.Frames();
    EXPECT_GE(got.size(), static_cast<size_t>(kFrames / 2)) << "the stream was taken for poll replies";
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

// Frames from another address than the server's never reach the callback.
TEST_F(UnicastStream, FramesFromAnotherAddressNeverReachTheCallback) {
    KINLUME_SKIP_WITHOUT_ADDRESS("127.0.0.2");
    Start(1);
    FakeServer other("127.0.0.2");
    constexpr int kForeign = 100;
    for (int i = 0; i < kForeign; ++i) {
        other.Send(server.ClientAddress(), FakeServer::FramePacket(1000 + i, {2, 5}), FakeServer::Via::OtherPort);
    }
    ASSERT_TRUE(WaitFor([&] { return CountLog(4, "[Client] Ignoring packet from 127.0.0.2") == kForeign; }));
    server.StreamFrames(server.ClientAddress(), 0, 5, 2000, FakeServer::Via::OtherPort);
    ASSERT_TRUE(Drain({server.ClientAddress(), FakeServer::Via::OtherPort}));
    EXPECT_EQ(frames.Frames(), (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace kinlume::test
