// A unicast connection under traffic that tries to confuse it: requests
// while a thousand frames a second arrive, and floods of garbage between the
// frames of a valid stream. Afterwards the client's descriptors and threads
// are gone again.
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "core/StreamScenarios.h"

namespace kinlume::test {
namespace {

class HostileTraffic : public StreamScenario {
protected:
    void SetUp() override {
        StreamScenario::SetUp();
        // The server opens its streaming socket with its first use: open it
        // now, so that it is not counted as the client's (port 9 on the
        // loopback: nothing listens there).
        server.Send(FakeServer::SocketAddress("127.0.0.1", 9), {}, FakeServer::Via::OtherPort);
        fdsBefore = CountDescriptors();
        threadsBefore = CountThreads();
    }
    // The client's sockets and threads are gone once it is. A host-name
    // lookup that outlives its client holds a descriptor of the C library's
    // for a moment, and the count before was seen one higher than the count
    // after on a loaded machine (a descriptor held for a moment elsewhere in
    // the process): a leak is a count that stays above the one before.
    void ExpectNothingLeft() {
        client.reset();
        EXPECT_TRUE(WaitFor([&] { return CountDescriptors() <= fdsBefore; }))
            << CountDescriptors() << " descriptors, " << fdsBefore << " before";
        EXPECT_TRUE(WaitFor([&] { return CountThreads() == threadsBefore; }))
            << CountThreads() << " threads, " << threadsBefore << " before";
    }
    int fdsBefore = 0;
    int threadsBefore = 0;
};

constexpr int kPolledFrame = 999999;

// Text requests, model requests and frame polls while the server streams a
// thousand frames a second: each request gets its own reply, a poll gets
// the polled frame and never a streamed one, and no poll reply reaches the
// stream.
TEST_F(HostileTraffic, RequestsDuringAThousandFramesASecond) {
    Start(1);
    SetVerbosityGlobal(Verbosity_Warning);
    server.SetEchoTextRequests(true);
    const std::vector<wire::ModelDef> models = {wire::MarkerSetDef{"Set", {"a", "b"}}};
    server.SetReplies(KIN_MODELS_REQUEST, {FakeServer::Packet(KIN_MODELS_REPLY, wire::EncodeModelDefinitions(models, {2, 5}))});
    server.SetReplies(KIN_FRAME_REQUEST, {FakeServer::FramePacket(kPolledFrame, {2, 5})});
    constexpr int kStreamed = 3000;
    std::thread streamer([&] { server.StreamFrames(target.to, 0, kStreamed, 1000, target.via); });
    int texts = 0, lists = 0, polls = 0;
    for (int round = 0; round < 10; ++round) {
        const std::string text = "during " + std::to_string(round);
        void* response = nullptr;
        int size = 0;
        if (client->SendMessageAndWait(text.c_str(), 10, 20, &response, &size) == ErrorCode_OK) {
            EXPECT_EQ(std::string(static_cast<const char*>(response), static_cast<size_t>(size)), text + '\0');
            ++texts;
        }
        sDataDescriptions* list = nullptr;
        if (client->GetDataDescriptions(&list) == 1) {
            EXPECT_STREQ(static_cast<sMarkerSetDescription*>(list->Descriptions[0].Description)->Name, "Set");
            ++lists;
        }
        if (sFrameOfMocapData* polled = client->PollFrameOfData()) {
            EXPECT_EQ(polled->iFrame, kPolledFrame);
            ++polls;
        }
    }
    streamer.join();
    SetVerbosityGlobal(Verbosity_Debug);
    ASSERT_TRUE(Drain(target));
    EXPECT_GE(texts, 8);
    EXPECT_GE(lists, 8);
    EXPECT_GE(polls, 8);
    const std::vector<int> got = frames.Frames();
    EXPECT_GE(got.size(), static_cast<size_t>(kStreamed / 2));
    for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]);
    EXPECT_TRUE(got.empty() || got.back() < kStreamed);  // no poll reply in the stream
    ExpectNothingLeft();
}

// Garbage of every kind between the frames of a valid stream: truncated and
// oversized headers, broken frames, unasked replies, ping replies from
// another host. The valid frames arrive in order, the server stays the one
// that answered the ping.
TEST_F(HostileTraffic, GarbageFloodsBetweenTheFramesOfAValidStream) {
    KINLUME_SKIP_WITHOUT_ADDRESS("127.0.0.2");
    Start(1);
    SetVerbosityGlobal(Verbosity_Warning);
    auto other = std::make_unique<FakeServer>("127.0.0.2");
    std::mt19937 random(20261223);
    const uint8_t app[4] = {6, 6, 6, 6};
    const uint8_t protocol[4] = {1, 0, 0, 0};
    const Bytes foreignPing = FakeServer::Packet(KIN_PING_REPLY, wire::MakeSenderInfo("Intruder", app, protocol));
    constexpr int kValid = 300;
    for (int i = 0; i < kValid; ++i) {
        for (int g = 0; g < 10; ++g) {
            Bytes garbage(random() % 1500);
            for (uint8_t& b : garbage) b = static_cast<uint8_t>(random());
            if (garbage.size() >= 2 && g % 2 == 0) {
                const uint16_t types[] = {KIN_PING_REPLY, KIN_TEXT_REPLY, KIN_MODELS_REPLY, KIN_FRAME, KIN_MESSAGE_TEXT, 100};
                const uint16_t type = types[random() % 6];
                garbage[0] = static_cast<uint8_t>(type);
                garbage[1] = static_cast<uint8_t>(type >> 8);
            }
            // Ping replies from the server itself would be adopted: they are a valid message.
            if (garbage.size() >= 2 && garbage[0] == KIN_PING_REPLY && garbage[1] == 0) garbage[0] = KIN_FRAME;
            server.Send(target.to, garbage, g % 3 == 0 ? FakeServer::Via::CommandPort : target.via);
        }
        other->Send(target.to, foreignPing, FakeServer::Via::OtherPort);
        server.Send(target.to, FakeServer::FramePacket(100000 + i, {2, 5}), target.via);
        if (i % 25 == 24) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // paced, not a burst
    }
    SetVerbosityGlobal(Verbosity_Debug);
    ASSERT_TRUE(Drain(target));
    std::vector<int> valid;
    for (int f : frames.Frames()) {
        if (f >= 100000 && f < 100000 + kValid) valid.push_back(f);
    }
    EXPECT_GE(valid.size(), static_cast<size_t>(kValid / 2));
    for (size_t i = 1; i < valid.size(); ++i) ASSERT_LT(valid[i - 1], valid[i]);
    const sServerDescription d = Peek::Description(Core(*client));
    EXPECT_STREQ(d.HostApp, "FakeServer");
    EXPECT_EQ(d.HostComputerAddress[3], 1);
    other.reset();
    ExpectNothingLeft();
}

}  // namespace
}  // namespace kinlume::test
