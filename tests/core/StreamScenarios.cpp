// The scenarios that both connection types must pass (see StreamScenarios.h).
#include "core/StreamScenarios.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/PacketHeader.h"
#include "tools/wire/Wire.h"

namespace kinlume::test {

void StreamScenario::Start(int type) {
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

void StreamScenario::TearDown() {
    client.reset();
    CoreTest::TearDown();
}

bool StreamScenario::Drain(const StreamTarget& to) {
    static int marker = 0;
    const std::string text = "drained " + std::to_string(++marker);
    Bytes payload(text.begin(), text.end());
    payload.push_back(0);
    const auto seen = [&] {
        return CountLog(4, "[Client] Received message: " + text) +
                   CountLog(4, "[Client] MESSAGESTRING: " + text) >
               0;
    };
    // The marker is one datagram behind what may have been thousands: when
    // the client's socket overflowed it is lost with them, so it is sent
    // again while unseen (2 s apart, far longer than a listener takes for a
    // backlog, so that a test counting datagrams sees one marker).
    for (int tries = 0; tries < 4; ++tries) {
        server.Send(to.to, FakeServer::Packet(KIN_MESSAGE_TEXT, payload), to.via);
        if (WaitFor(seen, std::chrono::seconds(2))) return true;
    }
    return false;
}

namespace {

// Frames of about 10 KB whose every value follows from the frame number,
// and whose entry and marker counts vary from one number to the next: a
// frame decoded into what an earlier one left, or made of two datagrams,
// does not match its number. One object serves one thread.
class BurstFrame {
public:
    BurstFrame() : m_Frame(std::make_unique<sFrameOfMocapData>()), m_Bodies(kMostBodies) {}
    BurstFrame(BurstFrame&&) = delete;  // the entries point into the object itself

    Bytes Packet(int n) {
        Fill(n);
        return FakeServer::Packet(KIN_FRAME, wire::EncodeFrame(*m_Frame, {2, 5}));
    }
    // The first difference between `got` and what was sent for its number; empty when none.
    std::string Mismatch(const sFrameOfMocapData& got) {
        Fill(got.iFrame);
        const sFrameOfMocapData& want = *m_Frame;
        std::ostringstream why;
        auto same = [](const MarkerPosition* a, const MarkerPosition* b, int count) {
            for (int i = 0; i < count; ++i) {
                if (a[i][0] != b[i][0] || a[i][1] != b[i][1] || a[i][2] != b[i][2]) return false;
            }
            return true;
        };
        if (got.nMarkerSets != want.nMarkerSets) return "marker set count";
        for (int s = 0; s < want.nMarkerSets; ++s) {
            const sMarkerSetData& a = got.MarkerSets[s];
            const sMarkerSetData& b = want.MarkerSets[s];
            if (std::string(a.MarkerSetName) != b.MarkerSetName || a.nMarkers != b.nMarkers ||
                !same(a.Markers, b.Markers, b.nMarkers))
                return "marker set " + std::to_string(s);
        }
        if (got.nRigidBodies != want.nRigidBodies) return "rigid body count";
        for (int i = 0; i < want.nRigidBodies; ++i) {
            const sRigidBodyData& a = got.RigidBodies[i];
            const sRigidBodyData& b = want.RigidBodies[i];
            const bool pose = a.ID == b.ID && a.x == b.x && a.y == b.y && a.z == b.z && a.qx == b.qx && a.qy == b.qy &&
                              a.qz == b.qz && a.qw == b.qw && a.MeanError == b.MeanError;
            bool markers = a.nMarkers == b.nMarkers &&
                           (b.nMarkers == 0 || (a.MarkerIdArray != nullptr && a.MarkerSizeArray != nullptr)) &&
                           same(a.Markers, b.Markers, b.nMarkers);
            for (int k = 0; markers && k < b.nMarkers; ++k) {
                markers = a.MarkerIdArray[k] == b.MarkerIdArray[k] && a.MarkerSizeArray[k] == b.MarkerSizeArray[k];
            }
            if (!pose || !markers) return "rigid body " + std::to_string(i);
        }
        if (got.nMarkers != want.nMarkers) return "labeled marker count";
        for (int i = 0; i < want.nMarkers; ++i) {
            const sLabeledMarker& a = got.LabeledMarkers[i];
            const sLabeledMarker& b = want.LabeledMarkers[i];
            if (a.ID != b.ID || a.x != b.x || a.y != b.y || a.z != b.z || a.size != b.size)
                return "labeled marker " + std::to_string(i);
        }
        if (got.fLatency != want.fLatency || got.PackedTimecode != want.PackedTimecode || got.Subframe != want.Subframe)
            return "latency or timecode";
        return {};
    }

private:
    // Every value that a frame numbered n sends: what an earlier number
    // left beyond the counts is not sent.
    void Fill(int n) {
        sFrameOfMocapData& f = *m_Frame;
        const float fn = static_cast<float>(n % 100000);  // exact as a float
        f.iFrame = n;
        f.nMarkerSets = 1;
        std::snprintf(f.MarkerSets[0].MarkerSetName, sizeof f.MarkerSets[0].MarkerSetName, "Burst");
        f.MarkerSets[0].nMarkers = 1 + n % 4;
        for (int k = 0; k < 4; ++k) {
            m_SetMarkers[k][0] = fn;
            m_SetMarkers[k][1] = static_cast<float>(k);
            m_SetMarkers[k][2] = -1.0f;
        }
        f.MarkerSets[0].Markers = m_SetMarkers;
        f.nRigidBodies = kMostBodies - 36 + n % 37;
        for (int i = 0; i < f.nRigidBodies; ++i) {
            sRigidBodyData& b = f.RigidBodies[i];
            Body& arrays = m_Bodies[static_cast<size_t>(i)];
            const float fi = static_cast<float>(i);
            b.ID = i + 1;
            b.x = fn;
            b.y = fi;
            b.z = -fn;
            b.qx = 0.5f;
            b.qy = 0.25f;
            b.qz = 0.125f;
            b.qw = static_cast<float>(n % 7);
            b.MeanError = fi * 0.25f;
            b.nMarkers = (n + i) % 4;
            for (int k = 0; k < b.nMarkers; ++k) {
                arrays.positions[k][0] = fn;
                arrays.positions[k][1] = fi;
                arrays.positions[k][2] = static_cast<float>(k);
                arrays.ids[k] = n * 4 + k;
                arrays.sizes[k] = static_cast<float>(k) + 0.5f;
            }
            b.Markers = arrays.positions;
            b.MarkerIdArray = arrays.ids;
            b.MarkerSizeArray = arrays.sizes;
        }
        f.nMarkers = 10 + n % 30;
        for (int i = 0; i < f.nMarkers; ++i) f.LabeledMarkers[i] = {n, static_cast<float>(i), fn, 0.5f, 1.0f};
        f.fLatency = static_cast<float>(n % 100) + 0.5f;
        f.PackedTimecode = static_cast<uint32_t>(n);
        f.Subframe = static_cast<uint32_t>(n % 3);
    }
    static constexpr int kMostBodies = 136;
    // The arrays the frame's entries point into.
    struct Body {
        MarkerPosition positions[4]{};
        int32_t ids[4]{};
        float sizes[4]{};
    };
    std::unique_ptr<sFrameOfMocapData> m_Frame;
    MarkerPosition m_SetMarkers[4]{};
    std::vector<Body> m_Bodies;
};

// The sender of the newest ping: the command socket of the newest client.
sockaddr_in LastPingFrom(FakeServer& server) {
    sockaddr_in from{};
    for (const Datagram& d : server.Received()) {
        if (d.command() == KIN_PING) from = d.from;
    }
    return from;
}

// A stream that lasts longer than the silence that makes the client ping
// again: the frames alone keep the server heard, so nothing is pinged and
// no silence reported. Waits for the stream's last frames to have been
// handled, so that every check of the silence has seen them.
TEST_P(Stream, StreamLongerThanTheSilenceKeepsTheServerHeard) {
    const int type = GetParam();
    Start(type);
    const int pings = server.CountReceived(KIN_PING);
    server.StreamFrames(target.to, 0, 300, 100, target.via);  // 3 s
    ASSERT_TRUE(Drain(target));
    EXPECT_EQ(server.CountReceived(KIN_PING), pings);
    EXPECT_EQ(CountLogStartingWith(2, "[Client] Nothing heard from the server"), 0);
}

// A server that streams while the replies to the first two pings are
// lost: its frames cannot be decoded before a reply gives the version,
// so they are dropped without an error and do not stop the client from
// pinging again every second; once the third ping is answered the
// stream is decoded.
TEST_P(Stream, FramesWaitForThePingReply) {
    const int type = GetParam();
    server.DropPingReplies(2);
    client = std::make_unique<KinlumeClient>(type);
    client->SetDataCallback(&FrameLog::Callback, &frames);
    ASSERT_EQ(StartClient(*client, server), 0);
    ASSERT_TRUE(server.WaitForCount(KIN_PING, 1));
    target = StreamTargetOf(*client, server);
    std::atomic<bool> streaming{true};
    std::atomic<int> sent{0};
    std::thread streamer([&] {
        while (streaming) {
            server.StreamFrames(target.to, sent, 25, 200, target.via);
            sent += 25;
        }
    });
    const bool decoded = WaitFor([&] { return frames.Count() >= 10; }, std::chrono::seconds(15));
    streaming = false;
    streamer.join();
    ASSERT_TRUE(decoded) << sent << " frames sent, " << server.CountReceived(KIN_PING) << " pings";
    EXPECT_GE(server.CountReceived(KIN_PING), 3);
    EXPECT_GT(CountLog(4, "[Client] Frame dropped: the server's protocol version is not known yet"), 0);
    EXPECT_EQ(CountLogStartingWith(Verbosity_Error, ""), 0);
    EXPECT_STREQ(Peek::Description(Core(*client)).HostApp, "FakeServer");
    const std::vector<int> got = frames.Frames();
    for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]) << "at " << i;
}

// The datagram callback sees what the server sent, byte for byte and in
// order, each with its arrival: the ping reply, then the frames (which
// are still decoded and delivered). A datagram from another address is
// not the server's and is not shown. The callback may stop the
// connection: it is called no more, and the client starts again.
TEST_P(Stream, DatagramsAsTheServerSentThem) {
    const int type = GetParam();
    struct Seen {
        std::mutex mutex;
        std::vector<Bytes> datagrams;
        std::atomic<int> withoutArrival{0};
        KinlumeClient* stopper = nullptr;  // stops the connection at the first frame
        std::atomic<int> stopResult{99};
        static void Callback(const unsigned char* datagram, int size, const sFrameArrival* arrival, void* user) {
            auto* self = static_cast<Seen*>(user);
            if (arrival->source == ArrivalSource_None) ++self->withoutArrival;
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                self->datagrams.emplace_back(datagram, datagram + size);
            }
            if (self->stopper && PacketCommand(datagram, static_cast<size_t>(size)) == KIN_FRAME)
                self->stopResult = std::exchange(self->stopper, nullptr)->Uninitialize();
        }
        size_t Count() {
            std::lock_guard<std::mutex> lock(mutex);
            return datagrams.size();
        }
    } seen;
    client = std::make_unique<KinlumeClient>(type);
    client->SetDataCallback(&FrameLog::Callback, &frames);
    client->SetDatagramCallback(&Seen::Callback, &seen);
    ASSERT_EQ(StartClient(*client, server), 0);
    ASSERT_TRUE(WaitFor([&] { return Peek::Description(Core(*client)).HostPresent == 1; }));
    if (type == 0) {
        ASSERT_TRUE(WaitFor([&] { return Peek::DataSocket(Core(*client)) != INVALID_SOCKET_HANDLE; }));
    }
    target = StreamTargetOf(*client, server);
    if (FakeServer::AddressUsable("127.0.0.2")) {
        FakeServer stranger("127.0.0.2");
        stranger.Send(target.to, FakeServer::FramePacket(900, {2, 5}), target.via);
    }
    std::vector<Bytes> sent;
    for (int n = 1; n <= 3; ++n) {
        sent.push_back(FakeServer::FramePacket(n, {2, 5}));
        server.Send(target.to, sent.back(), target.via);
    }
    ASSERT_TRUE(Drain(target));
    EXPECT_EQ(frames.Frames(), (std::vector<int>{1, 2, 3}));
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        // The ping reply, the three frames and the message text that drained them.
        ASSERT_EQ(seen.datagrams.size(), 5u);
        EXPECT_EQ(PacketCommand(seen.datagrams[0].data(), seen.datagrams[0].size()), KIN_PING_REPLY);
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(seen.datagrams[i + 1], sent[i]) << "frame " << i + 1;
        EXPECT_EQ(PacketCommand(seen.datagrams[4].data(), seen.datagrams[4].size()), KIN_MESSAGE_TEXT);
    }
    EXPECT_EQ(seen.withoutArrival.load(), 0);

    // Stopped from inside the callback at the next frame: neither callback sees more.
    seen.stopper = client.get();
    server.StreamFrames(target.to, 10, 20, 2000, target.via);
    ASSERT_TRUE(WaitFor([&] { return seen.stopResult != 99; }));
    EXPECT_EQ(seen.stopResult.load(), 0);
    EXPECT_EQ(Peek::Initialized(Core(*client)), 0);
    EXPECT_EQ(seen.Count(), 6u);
    EXPECT_EQ(frames.Frames(), (std::vector<int>{1, 2, 3})) << "a frame whose datagram stopped the connection is not handled";
    ASSERT_EQ(StartClient(*client, server), 0);
    EXPECT_TRUE(WaitFor([&] { return seen.Count() > 6; })) << "no ping reply after the new start";
}

// A few thousand frames at a bounded rate arrive in order, each once.
// The socket may drop some on a busy machine (loss is not what this
// tests), so most, not all, must arrive.
TEST_P(Stream, ThousandsOfFramesArriveInOrder) {
    const int type = GetParam();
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
TEST_P(Stream, BrokenFrameIsDroppedAndTheNextDelivered) {
    const int type = GetParam();
    Start(type);
    server.Send(target.to, FakeServer::FramePacket(1, {2, 5}), target.via);
    server.Send(target.to, FakeServer::Packet(KIN_FRAME, wire::ByteWriter().I32(2).I32(5000).bytes()), target.via);
    server.Send(target.to, FakeServer::RawPacket(KIN_FRAME, 4000, {3, 0, 0, 0}), target.via);
    server.Send(target.to, FakeServer::FramePacket(4, {2, 5}), target.via);
    ASSERT_TRUE(Drain(target));
    EXPECT_EQ(frames.Frames(), (std::vector<int>{1, 4}));
    EXPECT_EQ(CountLog(4, "[Client] Error unpacking frame of data"), 2);
}

// Without a data callback frames are still decoded into the stream record.
TEST_P(Stream, NullCallbackStillDecodes) {
    const int type = GetParam();
    Start(type);
    client->SetDataCallback(nullptr, nullptr);
    server.Send(target.to, FakeServer::FramePacket(77, {2, 5}), target.via);
    // A message text behind the frame: once it is logged, the frame is decoded.
    server.Send(target.to, FakeServer::Packet(KIN_MESSAGE_TEXT, {'e', 'n', 'd', 0}), target.via);
    ASSERT_TRUE(WaitFor([&] {
        return CountLog(4, "[Client] Received message: end") + CountLog(4, "[Client] MESSAGESTRING: end") > 0;
    }));
    EXPECT_EQ(Peek::StreamFrame(Core(*client)).iFrame, 77);
    EXPECT_EQ(frames.Count(), 0u);
}

// The callback stops its own connection: it is not called again, the
// client starts again, and no thread is left behind over many rounds.
TEST_P(Stream, UninitializeInsideTheCallback) {
    const int type = GetParam();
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
TEST_P(Stream, UninitializeInsideTheCallbackDuringStart) {
    const int type = GetParam();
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
TEST_P(Stream, UninitializeWhileStreaming) {
    const int type = GetParam();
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
TEST_P(Stream, DestroyInsideTheCallback) {
    const int type = GetParam();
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

// A burst many times what the client's socket holds, while the data
// callback is blocked: the socket drops what does not fit, and nothing
// else is lost or damaged. The frames delivered rise in number, each is
// exactly the frame sent under its number, the numbers missing are as
// many as the socket reports dropped, and the frames sent once the
// callback is fast again all arrive. The client's descriptors and
// threads are gone with it.
TEST_P(Stream, BurstPastTheSocketBufferWithASlowCallback) {
    const int type = GetParam();
    SetVerbosityGlobal(Verbosity_Warning);
    // The server opens its sending socket with its first use: open it
    // now, so that it is not counted as the client's (port 9 on the
    // loopback: nothing listens there).
    const FakeServer::Via via = type == 0 ? FakeServer::Via::Multicast : FakeServer::Via::OtherPort;
    server.Send(FakeServer::SocketAddress("127.0.0.1", 9), {}, via);
    const int descriptorsBefore = CountDescriptors();
    const int threadsBefore = CountThreads();

    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool closed = true;
        bool held = false;
        std::vector<int> frames;
        std::vector<std::string> damaged;
        BurstFrame expected;
        static void Callback(sFrameOfMocapData* frame, void* user) {
            auto* self = static_cast<Gate*>(user);
            std::unique_lock<std::mutex> lock(self->mutex);
            const std::string mismatch = self->expected.Mismatch(*frame);
            self->frames.push_back(frame->iFrame);
            if (!mismatch.empty()) self->damaged.push_back(std::to_string(frame->iFrame) + ": " + mismatch);
            if (self->closed) {
                self->held = true;
                // Bounded, so that a test that went wrong still ends.
                self->opened.wait_for(lock, std::chrono::seconds(60), [self] { return !self->closed; });
            }
        }
        void Open() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                closed = false;
            }
            opened.notify_all();
        }
        bool Held() {
            std::lock_guard<std::mutex> lock(mutex);
            return held;
        }
        bool Seen(int from, int to) {  // any frame numbered in [from, to)
            std::lock_guard<std::mutex> lock(mutex);
            for (int f : frames) {
                if (f >= from && f < to) return true;
            }
            return false;
        }
        std::vector<int> Frames() {
            std::lock_guard<std::mutex> lock(mutex);
            return frames;
        }
    } gate;
    // However the test ends, the callback is released before the client
    // is destroyed (which waits for it), and the gate outlives both.
    struct Release {
        Gate& gate;
        std::unique_ptr<KinlumeClient>& client;
        ~Release() {
            gate.Open();
            client.reset();
        }
    } release{gate, client};

    Start(type);
    client->SetDataCallback(&Gate::Callback, &gate);
    const SocketHandle socket = type == 0 ? Peek::DataSocket(Core(*client)) : Peek::CommandSocket(Core(*client));
    if (!SocketDropsReadable()) GTEST_SKIP() << "this system does not tell a socket's dropped datagrams";
    const int readBack = GetIntOption(socket, SOL_SOCKET, SO_RCVBUF);
    ASSERT_GT(readBack, 0);

    // The kernel charges each queued datagram at least its size against
    // the read-back value: eight times that in datagrams cannot fit.
    constexpr int kBurstFirst = 1000;
    BurstFrame encoder;
    std::vector<Bytes> burst;
    size_t burstBytes = 0;
    while (burstBytes < 8 * static_cast<size_t>(readBack)) {
        burst.push_back(encoder.Packet(kBurstFirst + static_cast<int>(burst.size())));
        burstBytes += burst.back().size();
    }
    const int burstEnd = kBurstFirst + static_cast<int>(burst.size());
    const int markerFirst = burstEnd + 1000;
    const int recoveryFirst = markerFirst + 1000;

    Clear();
    const int64_t dropsBefore = SocketDrops(socket);
    ASSERT_GE(dropsBefore, 0) << "the socket's drop count cannot be read";
    const int64_t backlogDropsBefore = BacklogDrops();
    for (const Bytes& datagram : burst) server.Send(target.to, datagram, target.via);
    ASSERT_TRUE(WaitFor([&] { return gate.Held(); })) << "no frame of the burst reached the callback";
    ASSERT_TRUE(WaitFor([&] { return SocketDrops(socket) > dropsBefore; }))
        << burst.size() << " datagrams of " << burstBytes << " bytes while the callback was blocked, and the socket ("
        << readBack << " bytes) dropped none";
    gate.Open();

    // Markers until one arrives: everything queued before it has then
    // been handled, and the socket has room again.
    int markers = 0;
    do {
        ASSERT_LT(markers, 100) << "no marker frame arrived after the burst";
        server.Send(target.to, encoder.Packet(markerFirst + markers++), target.via);
    } while (!WaitFor([&] { return gate.Seen(markerFirst, recoveryFirst); }, std::chrono::milliseconds(200)));

    // Then a steady stream in windows the socket holds many times over,
    // each waited for before the next is sent.
    constexpr int kRecovered = 200;
    const int window = std::clamp(readBack / 4 / static_cast<int>(burst.front().size()), 1, 25);
    for (int sent = 0; sent < kRecovered;) {
        const int end = std::min(sent + window, kRecovered);
        for (; sent < end; ++sent) server.Send(target.to, encoder.Packet(recoveryFirst + sent), target.via);
        ASSERT_TRUE(WaitFor([&] { return gate.Seen(recoveryFirst + end - 1, recoveryFirst + end); }))
            << "frame " << recoveryFirst + end - 1 << " after the burst never arrived";
    }
    const int64_t drops = SocketDrops(socket) - dropsBefore;
    const int64_t backlogDrops = BacklogDrops() - backlogDropsBefore;
    SetVerbosityGlobal(Verbosity_Debug);

    const std::vector<int> got = gate.Frames();
    int burstGot = 0, markersGot = 0, recoveredGot = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (i > 0) {
            ASSERT_LT(got[i - 1], got[i]) << "at " << i;
        }
        if (got[i] >= kBurstFirst && got[i] < burstEnd) {
            ++burstGot;
        } else if (got[i] >= markerFirst && got[i] < markerFirst + markers) {
            ++markersGot;
        } else if (got[i] >= recoveryFirst && got[i] < recoveryFirst + kRecovered) {
            ++recoveredGot;
        } else {
            ADD_FAILURE() << "frame " << got[i] << " was never sent";
        }
    }
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        EXPECT_TRUE(gate.damaged.empty()) << gate.damaged.size() << " frames differ from what was sent, first "
                                          << gate.damaged.front();
    }
    EXPECT_EQ(recoveredGot, kRecovered);
    const int missing = static_cast<int>(burst.size()) - burstGot + markers - markersGot;
    EXPECT_GT(static_cast<int>(burst.size()) - burstGot, 0);
    // Every missing number is a datagram the socket dropped. Where the
    // kernel also dropped packets before any socket (on any processor),
    // those may be some of ours.
    if (backlogDrops == 0) {
        EXPECT_EQ(missing, drops) << burstGot << " of " << burst.size() << " burst frames and " << markersGot
                                  << " of " << markers << " markers arrived";
    } else {
        EXPECT_GE(missing, drops);
    }
    EXPECT_EQ(CountLogStartingWith(Verbosity_Error, "") + CountLogStartingWith(Verbosity_Warning, ""), 0);

    client.reset();
    EXPECT_EQ(CountDescriptors(), descriptorsBefore);
    EXPECT_TRUE(WaitFor([&] { return CountThreads() == threadsBefore; }))
        << CountThreads() << " threads, " << threadsBefore << " before";
}

}  // namespace
}  // namespace kinlume::test
