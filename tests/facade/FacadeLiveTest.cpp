// KinlumeClientML against the loopback fake server: the server description,
// text requests, model definitions, streamed frames and disposal while
// frames arrive. Unicast connections, so that no multicast is needed.
#include <kinlume/KinlumeClientML.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "facade/FacadeTestSupport.h"
#include "protocol/PacketHeader.h"
#include "support/FakeServer.h"
#include "support/LogCapture.h"
#include "support/Wait.h"
#include "tools/wire/FrameEncoder.h"
#include "tools/wire/ModelEncoder.h"

namespace kinlume::test {
namespace {

using namespace KinlumeML;
using namespace std::chrono_literals;

constexpr int kUnicast = 1;

class FacadeLive : public ::testing::Test {
protected:
    void SetUp() override {
        const uint8_t app[4] = {3, 1, 4, 1};
        const uint8_t protocol[4] = {2, 5, 0, 0};
        server.SetPingReply("FakeTracker", app, protocol);
    }

    // Starts the connection and waits for the ping reply to be taken in.
    void Connect() {
        ASSERT_EQ(client->Initialize("127.0.0.1", "127.0.0.1", server.CommandPort()), 0);
        ASSERT_TRUE(server.WaitForCount(kinlume::KIN_PING, 1));
        ServerDescription desc;
        ASSERT_TRUE(WaitFor([&] { return client->GetServerDescription(desc) == 0; }));
    }

    void TearDown() override {
        if (streamer.joinable()) streamer.join();
    }

    // Streams frames from another port of the server, as a unicast server does.
    void StreamInBackground(int first, int count, int framesPerSecond) {
        const sockaddr_in to = server.ClientAddress();
        streamer = std::thread([this, to, first, count, framesPerSecond] {
            server.StreamFrames(to, first, count, framesPerSecond, FakeServer::Via::OtherPort);
        });
    }

    FakeServer server;
    std::unique_ptr<KinlumeClientML> client = std::make_unique<KinlumeClientML>(kUnicast);
    std::thread streamer;
};

TEST_F(FacadeLive, ServerDescriptionBeforeAndAfterThePingReply) {
    ServerDescription desc;
    EXPECT_EQ(client->GetServerDescription(desc), 1);
    EXPECT_FALSE(desc.HostPresent);
    EXPECT_EQ(desc.HostApp, std::string(256, ' '));

    server.SetPingReplyEnabled(false);
    ASSERT_EQ(client->Initialize("127.0.0.1", "127.0.0.1", server.CommandPort()), 0);
    ASSERT_TRUE(server.WaitForCount(kinlume::KIN_PING, 1));
    EXPECT_EQ(client->GetServerDescription(desc), 1);  // started, but no answer yet
    EXPECT_EQ(desc.HostApp, std::string(256, ' '));
    EXPECT_EQ(client->Uninitialize(), 0);

    server.SetPingReplyEnabled(true);
    Connect();
    ASSERT_EQ(client->GetServerDescription(desc), 0);
    EXPECT_TRUE(desc.HostPresent);
    EXPECT_EQ(desc.HostApp, "FakeTracker");
    EXPECT_EQ(desc.HostAppVersion, (std::vector<int32_t>{3, 1, 4, 1}));
    EXPECT_EQ(desc.KinlumeVersion, (std::vector<int32_t>{2, 5, 0, 0}));
    EXPECT_EQ(desc.HostComputerAddress, (std::vector<uint8_t>{127, 0, 0, 1}));
    EXPECT_EQ(client->Uninitialize(), 0);
    EXPECT_EQ(client->Uninitialize(), -1);
}

TEST_F(FacadeLive, SendMessageAndWaitForms) {
    const Bytes reply = {'r', 'e', 'p', 'l', 'y', '-', 'o', 'k', '!', '!', '!', 0};  // 12 bytes
    server.SetReplies(kinlume::KIN_TEXT_REQUEST, {FakeServer::Packet(kinlume::KIN_TEXT_REPLY, reply)});
    Connect();

    std::vector<uint8_t> buffer(20, 0xEE);
    int size = -1;
    EXPECT_EQ(client->SendMessageAndWait("status", 5, 200, buffer, size), 0);
    ASSERT_EQ(size, 12);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 12), reply);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 12, buffer.end()), std::vector<uint8_t>(8, 0xEE));

    std::vector<uint8_t> second(12, 0);
    size = -1;
    EXPECT_EQ(client->SendMessageAndWait("status", second, size), 0);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(second, reply);

    int code = -7;
    EXPECT_EQ(client->SendMessageAndWait("status", code), reply);  // exactly the reply's 12 bytes
    EXPECT_EQ(code, 0);

    // Too short a buffer: the size is reported, nothing is copied, and the call throws.
    std::vector<uint8_t> small(8, 0x11);
    size = -1;
    EXPECT_THROW(client->SendMessageAndWait("status", 5, 200, small, size), std::length_error);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(small, std::vector<uint8_t>(8, 0x11));

    // No tries: nothing is sent.
    const int requests = server.CountReceived(kinlume::KIN_TEXT_REQUEST);
    size = -1;
    EXPECT_EQ(client->SendMessageAndWait("status", 0, 200, buffer, size), 3);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(server.CountReceived(kinlume::KIN_TEXT_REQUEST), requests);

    server.SetReplies(kinlume::KIN_TEXT_REQUEST, {FakeServer::Packet(kinlume::KIN_UNRECOGNIZED_REQUEST, {})});
    size = -1;
    EXPECT_EQ(client->SendMessageAndWait("bogus", buffer, size), 4);
    EXPECT_EQ(size, 0);

    server.SetReplies(kinlume::KIN_TEXT_REQUEST, {});
    code = -7;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client->SendMessageAndWait("status", code).empty());
    EXPECT_EQ(code, 3);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10 * 20ms);  // ten tries of 20 ms
    EXPECT_EQ(client->Uninitialize(), 0);
}

// A one-way message goes out once, as a message-text packet carrying the text.
TEST_F(FacadeLive, SendMessageReachesTheServer) {
    Connect();
    client->SendMessage("TimelinePlay");
    ASSERT_TRUE(server.WaitForCount(kinlume::KIN_MESSAGE_TEXT, 1));
    const std::string text = "TimelinePlay";
    Bytes expected = {kinlume::KIN_MESSAGE_TEXT, 0, static_cast<uint8_t>(text.size() + 1), 0};
    expected.insert(expected.end(), text.begin(), text.end());
    expected.push_back(0);
    for (const auto& datagram : server.Received()) {
        if (datagram.command() == kinlume::KIN_MESSAGE_TEXT) {
            EXPECT_EQ(datagram.bytes, expected);
        }
    }
    EXPECT_EQ(server.CountReceived(kinlume::KIN_MESSAGE_TEXT), 1);
    EXPECT_EQ(client->Uninitialize(), 0);
}

TEST_F(FacadeLive, DataDescriptionsWithAndWithoutAnAnswer) {
    using namespace kinlume::wire;
    const std::vector<ModelDef> models = {
        MarkerSetDef{"hand", {"thumb", "index"}},
        RigidBodyDef{"wand", 5, -1, 0.5f, 1.5f, 2.5f},
        SkeletonDef{"actor", 9, {RigidBodyDef{"hip", 1, 0, 0, 0, 0}, RigidBodyDef{"spine", 2, 1, 0, 0.1f, 0}}},
    };
    server.SetReplies(kinlume::KIN_MODELS_REQUEST,
                      {FakeServer::Packet(kinlume::KIN_MODELS_REPLY, EncodeModelDefinitions(models, {2, 5}))});
    Connect();

    std::vector<std::shared_ptr<DataDescriptor>> list(1);  // appended to, never cleared
    ASSERT_TRUE(client->GetDataDescriptions(list));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], nullptr);
    auto* set = dynamic_cast<MarkerSet*>(list[1].get());
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->type, eMarkerSetData);
    EXPECT_EQ(set->Name, "hand");
    EXPECT_EQ(set->nMarkers, 2);
    EXPECT_EQ(set->MarkerNames[1], std::optional<std::string>("index"));
    EXPECT_FALSE(set->MarkerNames[2].has_value());
    auto* body = dynamic_cast<RigidBody*>(list[2].get());
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->Name, "wand");
    EXPECT_EQ(body->ID, 5);
    EXPECT_EQ(body->parentID, -1);
    EXPECT_EQ(body->offsetz, 2.5f);
    auto* skeleton = dynamic_cast<Skeleton*>(list[3].get());
    ASSERT_NE(skeleton, nullptr);
    EXPECT_EQ(skeleton->nRigidBodies, 2);
    EXPECT_EQ(skeleton->RigidBodies[1].Name, "spine");
    EXPECT_EQ(skeleton->RigidBodies[1].type, eRigidbodyData);
    EXPECT_EQ(skeleton->RigidBodies[2].type, 0);

    const auto fresh = client->GetDataDescriptions();
    ASSERT_EQ(fresh.size(), 3u);
    EXPECT_NE(fresh[0], list[1]);  // new objects for every call

    // A server that stays silent: false after the three tries, nothing appended.
    server.SetReplies(kinlume::KIN_MODELS_REQUEST, {});
    const int before = server.CountReceived(kinlume::KIN_MODELS_REQUEST);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->GetDataDescriptions(list));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * 100ms);
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(server.CountReceived(kinlume::KIN_MODELS_REQUEST) - before, 3);
    EXPECT_TRUE(client->GetDataDescriptions().empty());
    EXPECT_EQ(client->Uninitialize(), 0);
}

// Streamed frames reach both events on the listener thread, first event
// first, with the frame converted; a throwing handler does not stop the stream.
TEST_F(FacadeLive, StreamedFramesRaiseBothEvents) {
    struct Seen {
        std::mutex lock;
        std::vector<std::string> order;
        std::atomic<int> frames{0};
        std::atomic<bool> wrongThread{false};
        std::atomic<bool> mismatch{false};
    } seen;
    const auto testThread = std::this_thread::get_id();
    client->add_OnFrameReady([&](FrameOfMocapData& data, KinlumeClientML& c) {
        if (std::this_thread::get_id() == testThread) seen.wrongThread = true;
        if (&c != client.get() || &data != &c.GetLastFrameOfData()) seen.mismatch = true;
        // The fake server's frame N has one rigid body with ID N.
        if (data.nRigidBodies != 1 || data.RigidBodies[0].ID != data.iFrame) seen.mismatch = true;
        std::lock_guard<std::mutex> guard(seen.lock);
        seen.order.push_back("1:" + std::to_string(data.iFrame));
    });
    client->add_OnFrameReady([](FrameOfMocapData&, KinlumeClientML&) { throw std::runtime_error("handler bug"); });
    client->add_OnFrameReady2([&](void* sender, KinlumeEventArgs& e) {
        if (sender != client.get() || e.client != client.get() || e.data != &client->GetLastFrameOfData()) {
            seen.mismatch = true;
        }
        {
            std::lock_guard<std::mutex> guard(seen.lock);
            seen.order.push_back("2:" + std::to_string(e.data->iFrame));
        }
        ++seen.frames;
    });
    LogCapture log(3);
    Connect();
    StreamInBackground(100, 20, 500);
    ASSERT_TRUE(WaitFor([&] { return seen.frames >= 5; }));
    streamer.join();
    EXPECT_EQ(client->Uninitialize(), 0);

    EXPECT_FALSE(seen.wrongThread);
    EXPECT_FALSE(seen.mismatch);
    std::lock_guard<std::mutex> guard(seen.lock);
    ASSERT_EQ(seen.order.size() % 2, 0u);
    for (std::size_t i = 0; i < seen.order.size(); i += 2) {
        const std::string number = seen.order[i].substr(2);
        EXPECT_EQ(seen.order[i], "1:" + number);
        EXPECT_EQ(seen.order[i + 1], "2:" + number);
    }
    EXPECT_TRUE(log.Contains(3, "[KinlumeML] Frame handler failed: handler bug"));
}

// The frame object carries the arrival of the datagram it was filled from:
// on the real-time clock between the server's send and the handler's own
// clock read, on the monotonic clock before that read and increasing.
TEST_F(FacadeLive, FramesCarryTheirArrival) {
    struct Seen {
        std::mutex lock;
        std::vector<std::array<int64_t, 5>> frames;  // frame, arrival UTC, monotonic, source, handler's UTC
    } seen;
    client->add_OnFrameReady([&](FrameOfMocapData& data, KinlumeClientML&) {
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        std::lock_guard<std::mutex> guard(seen.lock);
        seen.frames.push_back({data.iFrame, data.ArrivalUtcNs, data.ArrivalMonotonicNs, data.ArrivalSource, now});
    });
    Connect();
    server.ClearSendTimes();
    server.StreamPaced(server.ClientAddress(), 0, 20, std::chrono::microseconds(2000), FakeServer::Via::OtherPort);
    const std::vector<int64_t> sends = server.SendTimes();
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(seen.lock);
        return !seen.frames.empty() && seen.frames.back()[0] == 19;
    }));
    EXPECT_EQ(client->Uninitialize(), 0);
    std::lock_guard<std::mutex> guard(seen.lock);
    const int64_t steadyNow = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
    for (std::size_t i = 0; i < seen.frames.size(); ++i) {
        const auto& [frame, utc, monotonic, source, handled] = seen.frames[i];
        SCOPED_TRACE(frame);
        EXPECT_NE(source, kinlume::ArrivalSource_None);
        EXPECT_LE(sends.at(static_cast<std::size_t>(frame)), utc);
        EXPECT_LE(utc, handled);
        EXPECT_GT(monotonic, 0);
        EXPECT_LE(monotonic, steadyNow);
        if (i > 0) {
            EXPECT_GT(monotonic, seen.frames[i - 1][2]);
        }
    }
}

// Each frame object carries its frame's timecode, and the datagram callback
// sees every datagram from the server once, byte for byte, the ping reply
// first. After disposal the callback can no longer be set.
TEST_F(FacadeLive, FramesCarryTheirTimecodeAndTheDatagramsArriveAsSent) {
    struct Seen {
        std::mutex lock;
        std::vector<Bytes> datagrams;
        std::vector<std::array<uint32_t, 3>> timecodes;  // frame, timecode, subframe
        std::atomic<int> arrivals{0};                    // datagrams with an arrival source
    } seen;
    client->SetDatagramCallback(
        [](const unsigned char* datagram, int size, const kinlume::sFrameArrival* arrival, void* user) {
            auto& s = *static_cast<Seen*>(user);
            if (arrival->source != kinlume::ArrivalSource_None) ++s.arrivals;
            std::lock_guard<std::mutex> guard(s.lock);
            s.datagrams.emplace_back(datagram, datagram + size);
        },
        &seen);
    client->add_OnFrameReady([&](FrameOfMocapData& data, KinlumeClientML&) {
        std::lock_guard<std::mutex> guard(seen.lock);
        seen.timecodes.push_back({static_cast<uint32_t>(data.iFrame), data.Timecode, data.Subframe});
    });
    Connect();
    std::vector<Bytes> frames;
    for (uint32_t n = 0; n < 3; ++n) {
        auto record = std::make_unique<kinlume::sFrameOfMocapData>();
        record->iFrame = static_cast<int32_t>(n);
        record->PackedTimecode = 0x01020304u + 0x10101010u * n;  // 01:02:03:04, 11:12:13:14, ...
        record->Subframe = 7 + n;
        frames.push_back(FakeServer::Packet(kinlume::KIN_FRAME, kinlume::wire::EncodeFrame(*record, server.Version())));
        server.Send(server.ClientAddress(), frames.back(), FakeServer::Via::OtherPort);
    }
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(seen.lock);
        return seen.timecodes.size() == 3;
    }));
    client->Dispose();
    client->SetDatagramCallback(nullptr);

    std::lock_guard<std::mutex> guard(seen.lock);
    for (uint32_t n = 0; n < 3; ++n) {
        EXPECT_EQ(seen.timecodes[n][0], n);
        EXPECT_EQ(seen.timecodes[n][1], 0x01020304u + 0x10101010u * n);
        EXPECT_EQ(seen.timecodes[n][2], 7 + n);
    }
    ASSERT_EQ(seen.datagrams.size(), 4u) << "the ping reply and three frames";
    EXPECT_EQ(kinlume::PacketCommand(seen.datagrams[0].data(), seen.datagrams[0].size()), kinlume::KIN_PING_REPLY);
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(seen.datagrams[i + 1], frames[i]) << "frame " << i;
    EXPECT_EQ(seen.arrivals.load(), 4);
}

// Disposal, or destruction, while frames stream in ends the connection: no
// handler runs once it has returned, and nothing crashes.
TEST_F(FacadeLive, ReleaseWhileFramesArrive) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "disposed");
        auto calls = std::make_shared<std::atomic<int>>(0);
        client->add_OnFrameReady([calls](FrameOfMocapData&, KinlumeClientML&) { ++*calls; });
        client->add_OnFrameReady2([calls](void*, KinlumeEventArgs&) {
            ++*calls;
            std::this_thread::sleep_for(1ms);  // widen the window of a release during a handler
        });
        Connect();
        StreamInBackground(1, 400, 1000);
        ASSERT_TRUE(WaitFor([&] { return *calls >= 6; }));
        if (destroy) {
            client.reset();
        } else {
            client->Dispose();
            EXPECT_EQ(client->Uninitialize(), -1);
        }
        const int atRelease = calls->load();
        std::this_thread::sleep_for(100ms);  // frames keep arriving meanwhile
        EXPECT_EQ(calls->load(), atRelease);
        streamer.join();
        EXPECT_EQ(calls->load(), atRelease);
        client = std::make_unique<KinlumeClientML>(kUnicast);
        server.ClearReceived();
    }
}

// An empty local address selects the first local address; the caller's texts
// are never written.
// A handler disposes its own client on the first frame, which arrives while
// Initialize still pauses after the ping, and another thread keeps creating
// and releasing clients meanwhile. Initialize returns normally, the handler
// runs once, and nothing uses the released native client (the address
// sanitizer watches). Rounds repeat until some met the start's pause.
TEST_F(FacadeLive, DisposeInsideTheFirstHandlerWhileInitializeStillPauses) {
    std::atomic<bool> churning{true};
    std::thread churn([&] {
        while (churning) KinlumeClientML other(kUnicast);
    });
    int metThePause = 0;
    for (int round = 0; round < 40 && metThePause < 3; ++round) {
        SCOPED_TRACE(round);
        FakeServer roundServer;
        auto disposing = std::make_unique<KinlumeClientML>(kUnicast);
        std::atomic<bool> starting{true};
        std::atomic<bool> duringStart{false};
        std::atomic<int> calls{0};
        disposing->add_OnFrameReady([&](FrameOfMocapData&, KinlumeClientML& self) {
            if (++calls == 1) duringStart = starting.load();
            self.Dispose();
        });
        std::thread stream([&] {
            if (roundServer.WaitForCount(kinlume::KIN_PING, 1)) {
                roundServer.StreamFrames(roundServer.ClientAddress(), 0, 60, 3000, FakeServer::Via::OtherPort);
            }
        });
        EXPECT_EQ(disposing->Initialize("127.0.0.1", "127.0.0.1", roundServer.CommandPort()), 0);
        starting = false;
        stream.join();
        ASSERT_TRUE(WaitFor([&] { return calls.load() > 0; }));
        EXPECT_EQ(calls.load(), 1);
        EXPECT_EQ(disposing->Uninitialize(), -1);  // released: no native client any more
        if (duringStart) ++metThePause;
    }
    churning = false;
    churn.join();
    EXPECT_GE(metThePause, 1);
}

TEST_F(FacadeLive, InitializeWithEmptyAddresses) {
    const std::string local;
    const std::string serverAddress;
    const int result = client->Initialize(local, serverAddress, server.CommandPort());
    if (result == 3) GTEST_SKIP() << "no local interface address on this machine";
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(local.empty());
    EXPECT_TRUE(serverAddress.empty());
    EXPECT_EQ(client->Initialize("127.0.0.1", "127.0.0.1", server.CommandPort()), 1);  // already running
    EXPECT_EQ(client->Uninitialize(), 0);
}

}  // namespace
}  // namespace kinlume::test
