// KinlumeClientML of the multicast type, run only inside a private network
// namespace (see CMakeLists.txt): frames sent to the default group reach both
// events on the data listener thread, and disposal while they stream ends
// the connection. Also a unicast start that fails on the broadcast address,
// which must not leave the namespace either.
#include <arpa/inet.h>
#include <kinlume/KinlumeClientML.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/ClientCore.h"
#include "facade/FacadeTestSupport.h"
#include "support/ClientTestAccess.h"
#include "support/FakeServer.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

namespace kinlume::test {
namespace {

using namespace KinlumeML;
using namespace std::chrono_literals;

TEST(FacadeMulticast, FramesReachBothEventsUntilDisposal) {
    FakeServer server;
    KinlumeClientML client;  // the default type: multicast
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    std::atomic<bool> mismatch{false};
    const auto testThread = std::this_thread::get_id();
    client.add_OnFrameReady([&](FrameOfMocapData& data, KinlumeClientML& c) {
        if (&c != &client || std::this_thread::get_id() == testThread) mismatch = true;
        if (data.nRigidBodies != 1 || data.RigidBodies[0].ID != data.iFrame) mismatch = true;
        ++first;
    });
    client.add_OnFrameReady2([&](void* sender, KinlumeEventArgs& e) {
        if (sender != &client || e.data != &client.GetLastFrameOfData()) mismatch = true;
        if (second.load() >= first.load()) mismatch = true;  // the first event ran before, for this frame
        ++second;
    });

    ASSERT_EQ(client.Initialize("127.0.0.1", "127.0.0.1", server.CommandPort()), 0);
    ServerDescription desc;
    ASSERT_TRUE(WaitFor([&] { return client.GetServerDescription(desc) == 0; }));
    ASSERT_TRUE(desc.HostPresent);

    const sockaddr_in group =
        FakeServer::SocketAddress(kinlume::DEFAULT_MULTICAST_GROUP, static_cast<uint16_t>(kinlume::DEFAULT_DATA_PORT));
    std::thread streamer([&] { server.StreamFrames(group, 1, 400, 1000, FakeServer::Via::Multicast); });
    const bool arrived = WaitFor([&] { return second.load() >= 5; });
    client.Dispose();
    const int atDisposal = first.load() + second.load();
    std::this_thread::sleep_for(100ms);
    const int afterWait = first.load() + second.load();
    streamer.join();

    ASSERT_TRUE(arrived);
    EXPECT_FALSE(mismatch);
    EXPECT_EQ(afterWait, atDisposal);
    EXPECT_EQ(first.load() + second.load(), atDisposal);
    EXPECT_EQ(client.Uninitialize(), -1);
}

// The group and data port are the application's to choose: frames sent to
// the default group and port do not reach a client of another group and
// port, frames sent to its own do.
TEST(FacadeMulticast, TheChosenGroupAndDataPortCarryTheStream) {
    FakeServer server;
    KinlumeClientML client;
    std::atomic<int> frames{0};
    std::atomic<int> first{-1};
    client.add_OnFrameReady([&](FrameOfMocapData& data, KinlumeClientML&) {
        int none = -1;
        first.compare_exchange_strong(none, data.iFrame);
        ++frames;
    });
    const char* kGroup = "239.255.42.77";
    constexpr uint16_t kDataPort = 1611;
    client.SetMulticastGroup(kGroup);
    ASSERT_EQ(client.Initialize("127.0.0.1", "127.0.0.1", server.CommandPort(), kDataPort), 0);
    ServerDescription desc;
    ASSERT_TRUE(WaitFor([&] { return client.GetServerDescription(desc) == 0; }));

    const sockaddr_in defaults =
        FakeServer::SocketAddress(kinlume::DEFAULT_MULTICAST_GROUP, static_cast<uint16_t>(kinlume::DEFAULT_DATA_PORT));
    server.StreamFrames(defaults, 1, 20, 1000, FakeServer::Via::Multicast);
    // Sent after those on the same socket: once one of these arrives, none of the defaults' can come.
    server.StreamFrames(FakeServer::SocketAddress(kGroup, kDataPort), 100, 20, 1000, FakeServer::Via::Multicast);
    ASSERT_TRUE(WaitFor([&] { return frames >= 5; }));
    client.Dispose();
    EXPECT_EQ(first.load(), 100) << "a frame of the default group reached the client";
}

// A unicast start whose ping cannot be sent (the broadcast address without
// broadcast permission) fails, yet leaves the command listener running.
// Frames that reach its socket come from another address than the server's
// and are ignored, and destroying the client ends that listener.
TEST(FacadeMulticastNamespace, FailedUnicastStartIgnoresForeignFramesAndEndsWithTheClient) {
    LogCapture log;
    FakeServer server;
    auto client = std::make_unique<KinlumeClientML>(1);
    kinlume::KinlumeClient* native = KinlumeClientMLTestAccess::Native(*client);
    std::atomic<int> calls{0};
    client->add_OnFrameReady([&](FrameOfMocapData&, KinlumeClientML&) { ++calls; });
    ASSERT_EQ(client->Initialize("127.0.0.1", "255.255.255.255", server.CommandPort()), 3);

    kinlume::ClientCore* core = kinlume::KinlumeClientTestAccess::Core(*native);
    ASSERT_TRUE(kinlume::ClientCoreTestAccess::CommandThreadRunning(*core));
    sockaddr_in to{};
    socklen_t length = sizeof to;
    ASSERT_EQ(getsockname(kinlume::ClientCoreTestAccess::CommandSocket(*core), reinterpret_cast<sockaddr*>(&to),
                          &length),
              0);
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    constexpr int kFrames = 20;
    for (int frame = 0; frame < kFrames; ++frame) {
        server.Send(to, FakeServer::FramePacket(frame, {0, 0}), FakeServer::Via::OtherPort);
    }
    EXPECT_TRUE(WaitFor([&] { return LogCapture::Count(4, "[Client] Ignoring packet from 127.0.0.1") >= kFrames; }));
    EXPECT_EQ(LogCapture::Count(4, "[Client] Ignoring packet from 127.0.0.1"), kFrames);
    EXPECT_EQ(calls.load(), 0);
    client.reset();
}

}  // namespace
}  // namespace kinlume::test
