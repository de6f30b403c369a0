// Streaming scenarios that both connection types must pass: the unicast
// stream runs on the plain loopback, the multicast stream in a private
// network namespace (MulticastTest.cpp).
#pragma once

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/CoreTestSupport.h"
#include "tools/wire/Wire.h"

namespace kinlume::test {

inline int CountThreads() {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    int n = 0;
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
    return n;
}

// The sender of the newest ping: the command socket of the newest client.
inline sockaddr_in LastPingFrom(FakeServer& server) {
    sockaddr_in from{};
    for (const Datagram& d : server.Received()) {
        if (d.command() == KIN_PING) from = d.from;
    }
    return from;
}

class StreamScenario : public CoreTest {
protected:
    void Start(int type) {
        client = std::make_unique<KinlumeClient>(type);
        client->SetDataCallback(&FrameLog::Callback, &frames);
        ASSERT_EQ(StartClient(*client, server), 0);
        ASSERT_TRUE(server.WaitForCount(KIN_PING, 1));
        ASSERT_TRUE(WaitFor([&] { return Peek::Description(Core(*client)).HostPresent == 1; }));
        if (type == 0) {
            ASSERT_TRUE(WaitFor([&] { return Peek::DataSocket(Core(*client)) != INVALID_SOCKET_HANDLE; }));
        }
        target = StreamTargetOf(*client, server);
    }
    void TearDown() override {
        client.reset();
        CoreTest::TearDown();
    }

    // Sends a message text to `to` behind whatever went there before from
    // the same socket, and waits until the listener has logged it: every
    // earlier datagram has then been handled. Needs verbosity 4.
    bool Drain(const StreamTarget& to) {
        static int marker = 0;
        const std::string text = "drained " + std::to_string(++marker);
        Bytes payload(text.begin(), text.end());
        payload.push_back(0);
        server.Send(to.to, FakeServer::Packet(KIN_MESSAGE_TEXT, payload), to.via);
        return WaitFor([&] {
            return CountLog(4, "[Client] Received message: " + text + "\n") +
                       CountLog(4, "[Client] MESSAGESTRING: " + text + "\n") >
                   0;
        });
    }

    // A few thousand frames at a bounded rate arrive in order, each once.
    // The socket may drop some on a busy machine (loss is not what this
    // tests), so most, not all, must arrive.
    void StreamArrivesInOrder(int type) {
        SetVerbosityGlobal(Verbosity_Warning);  // per-packet traces would only slow the listener
        Start(type);
        Clear();
        constexpr int kFrames = 3000;
        server.StreamFrames(target.to, 0, kFrames, 3000, target.via);
        SetVerbosityGlobal(Verbosity_Debug);
        ASSERT_TRUE(Drain(target));
        const std::vector<int> got = frames.Frames();
        EXPECT_GE(got.size(), static_cast<size_t>(kFrames * 8 / 10)) << got.size() << " frames arrived";
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_GE(got[i], 0);
            ASSERT_LT(got[i], kFrames);
            if (i > 0) {
                ASSERT_LT(got[i - 1], got[i]) << "at " << i;
            }
        }
        EXPECT_EQ(CountLogStartingWith(Verbosity_Error, "") + CountLogStartingWith(Verbosity_Warning, ""), 0);
    }

    // Frames that fail to decode are logged and dropped; the next good one
    // is delivered into the same record.
    void BrokenFrameIsDroppedAndTheNextDelivered(int type) {
        Start(type);
        server.Send(target.to, FakeServer::FramePacket(1, {2, 5}), target.via);
        server.Send(target.to, FakeServer::Packet(KIN_FRAME, wire::ByteWriter().I32(2).I32(5000).bytes()), target.via);
        server.Send(target.to, FakeServer::RawPacket(KIN_FRAME, 4000, {3, 0, 0, 0}), target.via);
        server.Send(target.to, FakeServer::FramePacket(4, {2, 5}), target.via);
        ASSERT_TRUE(Drain(target));
        EXPECT_EQ(frames.Frames(), (std::vector<int>{1, 4}));
        EXPECT_EQ(CountLog(4, "[Client] Error unpacking frame of data\n"), 2);
    }

    // Without a data callback frames are still decoded into the stream record.
    void NullCallbackStillDecodes(int type) {
        Start(type);
        client->SetDataCallback(nullptr, nullptr);
        server.Send(target.to, FakeServer::FramePacket(77, {2, 5}), target.via);
        // A message text behind the frame: once it is logged, the frame is decoded.
        server.Send(target.to, FakeServer::Packet(KIN_MESSAGE_TEXT, {'e', 'n', 'd', 0}), target.via);
        ASSERT_TRUE(WaitFor([&] {
            return CountLog(4, "[Client] Received message: end\n") + CountLog(4, "[Client] MESSAGESTRING: end\n") > 0;
        }));
        EXPECT_EQ(Peek::StreamFrame(Core(*client)).iFrame, 77);
        EXPECT_EQ(frames.Count(), 0u);
    }

    // The callback stops its own connection: it is not called again, the
    // client starts again, and no thread is left behind over many rounds.
    void UninitializeInsideTheCallback(int type) {
        SetVerbosityGlobal(Verbosity_Warning);
        const int threadsBefore = CountThreads();
        struct Stopper {
            KinlumeClient* client = nullptr;
            std::atomic<int> calls{0};
            std::atomic<int> stopAt{3};
            std::atomic<int> result{99};
            static void Callback(sFrameOfMocapData*, void* user) {
                auto* self = static_cast<Stopper*>(user);
                if (++self->calls == self->stopAt) self->result = self->client->Uninitialize();
            }
        } stopper;
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(round);
            Start(type);
            stopper.client = client.get();
            stopper.calls = 0;
            stopper.result = 99;
            client->SetDataCallback(&Stopper::Callback, &stopper);
            server.StreamFrames(target.to, 0, 20, 2000, target.via);
            ASSERT_TRUE(WaitFor([&] { return stopper.result != 99; }));
            EXPECT_EQ(stopper.result.load(), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_EQ(stopper.calls.load(), 3);
            EXPECT_EQ(Peek::Initialized(Core(*client)), 0);
            EXPECT_EQ(client->Uninitialize(), -1);

            // Starts again on the same client and delivers again.
            stopper.stopAt = -1;
            ASSERT_EQ(StartClient(*client, server), 0);
            target = StreamTargetOf(*client, server);
            if (type == 0) {
                ASSERT_TRUE(WaitFor([&] { return Peek::DataSocket(Core(*client)) != INVALID_SOCKET_HANDLE; }));
            } else {
                // The restarted client has a new command socket.
                target.to = server.Received().back().from;
            }
            server.StreamFrames(target.to, 0, 5, 2000, target.via);
            ASSERT_TRUE(WaitFor([&] { return stopper.calls >= 8; }));
            EXPECT_EQ(client->Uninitialize(), 0);
            stopper.stopAt = 3;
            client.reset();
            server.ClearReceived();
        }
        EXPECT_TRUE(WaitFor([&] { return CountThreads() == threadsBefore; }))
            << CountThreads() << " threads, " << threadsBefore << " before";
    }

    // The callback stops its own connection before Initialize has returned
    // (frames arrive during the pause after the ping): the stop is not lost.
    // Initialize and Uninitialize both answer 0, the callback is not called
    // again, and the client counts as stopped. Rounds repeat until a few of
    // them met the start's pause; on a busy machine the stream may come late.
    void UninitializeInsideTheCallbackDuringStart(int type) {
        SetVerbosityGlobal(Verbosity_Warning);
        struct Stopper {
            KinlumeClient* client = nullptr;
            std::atomic<bool> starting{true};
            std::atomic<bool> duringStart{false};
            std::atomic<int> calls{0};
            std::atomic<int> result{99};
            static void Callback(sFrameOfMocapData*, void* user) {
                auto* self = static_cast<Stopper*>(user);
                if (++self->calls != 1) return;
                self->duringStart = self->starting.load();
                self->result = self->client->Uninitialize();
            }
        };
        int metThePause = 0;
        for (int round = 0; round < 40 && metThePause < 3; ++round) {
            SCOPED_TRACE(round);
            Stopper stopper;
            client = std::make_unique<KinlumeClient>(type);
            stopper.client = client.get();
            client->SetDataCallback(&Stopper::Callback, &stopper);
            const uint16_t dataPort = FreeUdpPort();
            const int pings = server.CountReceived(KIN_PING);
            std::thread streamer([&] {
                if (!server.WaitForCount(KIN_PING, pings + 1)) return;
                const StreamTarget to = type == 0 ? StreamTarget{FakeServer::SocketAddress(DEFAULT_MULTICAST_GROUP, dataPort),
                                                                 FakeServer::Via::Multicast}
                                                  : StreamTarget{LastPingFrom(server), FakeServer::Via::OtherPort};
                server.StreamFrames(to.to, 0, 60, 3000, to.via);
            });
            const int started = client->Initialize("127.0.0.1", server.Address().c_str(), server.CommandPort(), dataPort);
            stopper.starting = false;
            streamer.join();
            ASSERT_EQ(started, 0);
            ASSERT_TRUE(WaitFor([&] { return stopper.result != 99; }));
            EXPECT_EQ(stopper.result.load(), 0);
            EXPECT_EQ(Peek::Initialized(Core(*client)), 0);
            EXPECT_EQ(client->Uninitialize(), -1);
            EXPECT_EQ(stopper.calls.load(), 1);
            if (stopper.duringStart) ++metThePause;
            client.reset();
        }
        EXPECT_GE(metThePause, 1);
    }

    // Stopped from the application's thread while frames keep coming and
    // the callback is busy: Uninitialize returns only once the callback has
    // returned, and no frame is delivered after it.
    void UninitializeWhileStreaming(int type) {
        SetVerbosityGlobal(Verbosity_Warning);
        struct Slow {
            std::atomic<int> calls{0};
            std::atomic<bool> inside{false};
            static void Callback(sFrameOfMocapData*, void* user) {
                auto* self = static_cast<Slow*>(user);
                self->inside = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
                ++self->calls;
                self->inside = false;
            }
        } slow;
        Start(type);
        client->SetDataCallback(&Slow::Callback, &slow);
        std::thread streamer([&] { server.StreamFrames(target.to, 0, 400, 1000, target.via); });
        ASSERT_TRUE(WaitFor([&] { return slow.calls >= 5; }));
        EXPECT_EQ(client->Uninitialize(), 0);
        EXPECT_FALSE(slow.inside.load());
        const int callsAtStop = slow.calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(slow.calls.load(), callsAtStop);
        streamer.join();
        EXPECT_EQ(slow.calls.load(), callsAtStop);
    }

    // The callback destroys its own client: the listener leaves without
    // touching the freed core (the address sanitizer watches), and no thread
    // stays behind.
    void DestroyInsideTheCallback(int type) {
        SetVerbosityGlobal(Verbosity_Warning);
        const int threadsBefore = CountThreads();
        struct Destroyer {
            std::unique_ptr<KinlumeClient> client;
            std::atomic<int> calls{0};
            std::atomic<bool> destroyed{false};
            static void Callback(sFrameOfMocapData*, void* user) {
                auto* self = static_cast<Destroyer*>(user);
                if (++self->calls == 2) {
                    self->client.reset();
                    self->destroyed = true;
                }
            }
        } destroyer;
        Start(type);
        destroyer.client = std::move(client);
        destroyer.client->SetDataCallback(&Destroyer::Callback, &destroyer);
        server.StreamFrames(target.to, 0, 10, 2000, target.via);
        ASSERT_TRUE(WaitFor([&] { return destroyer.destroyed.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(destroyer.calls.load(), 2);
        EXPECT_TRUE(WaitFor([&] { return CountThreads() == threadsBefore; }))
            << CountThreads() << " threads, " << threadsBefore << " before";
    }

    FakeServer server;
    FrameLog frames;
    std::unique_ptr<KinlumeClient> client;
    StreamTarget target{};
};

}  // namespace kinlume::test
