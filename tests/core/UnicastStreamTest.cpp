// The unicast stream: frames on the command socket, told apart from polled
// frames by the port they come from.
#include "core/StreamScenarios.h"

namespace kinlume::test {
namespace {

using UnicastStream = StreamScenario;

TEST_F(UnicastStream, ThousandsOfFramesArriveInOrder) { StreamArrivesInOrder(1); }
TEST_F(UnicastStream, BrokenFrameIsDroppedAndTheNextDelivered) { BrokenFrameIsDroppedAndTheNextDelivered(1); }
TEST_F(UnicastStream, NullCallbackStillDecodes) { NullCallbackStillDecodes(1); }
TEST_F(UnicastStream, UninitializeInsideTheCallback) { UninitializeInsideTheCallback(1); }
TEST_F(UnicastStream, DestroyInsideTheCallback) { DestroyInsideTheCallback(1); }
TEST_F(UnicastStream, UninitializeWhileStreaming) { UninitializeWhileStreaming(1); }
TEST_F(UnicastStream, UninitializeInsideTheCallbackDuringStart) { UninitializeInsideTheCallbackDuringStart(1); }

TEST_F(UnicastStream, FramesFromTheCommandPortAnswerAPollAndOthersReachTheCallback) {
    Start(1);
    // A frame from the command port that nobody polled goes to the polled
    // record, not to the callback. It is sent first: the test then reads the
    // polled record only after the poll's wake-up, and nothing writes the
    // record after that (a send on one socket and a receive on another
    // order nothing for a race detector).
    server.Send(server.ClientAddress(), FakeServer::FramePacket(43, {2, 5}), FakeServer::Via::CommandPort);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.SetReplies(KIN_FRAME_REQUEST, {FakeServer::FramePacket(42, {2, 5})});
    sFrameOfMocapData* polled = client->PollFrameOfData();
    ASSERT_NE(polled, nullptr);
    EXPECT_EQ(polled->iFrame, 42);
    // Frames from any other port are the stream.
    server.StreamFrames(server.ClientAddress(), 100, 5, 2000, FakeServer::Via::OtherPort);
    ASSERT_TRUE(WaitFor([&] { return frames.Count() >= 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(frames.Frames(), (std::vector<int>{100, 101, 102, 103, 104}));
    EXPECT_EQ(Peek::StreamFrame(Core(*client)).iFrame, 104);
}

}  // namespace
}  // namespace kinlume::test
