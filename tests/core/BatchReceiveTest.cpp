// Datagrams that queue up while the data callback runs: however many the
// listener takes from the socket per call, each is handed on complete, in
// arrival order, judged on its own, with its own arrival, and none once the
// connection stopped.
#include "core/StreamScenarios.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/UnicastClientCore.h"
#include "tools/wire/Wire.h"

namespace kinlume::test {
namespace {

// Frame `i`, with content that differs from frame to frame in size and
// values; every `kLargeEvery`-th is tens of kilobytes.
constexpr int kLargeEvery = 11;
int OtherMarkerCount(int i) { return i % kLargeEvery == kLargeEvery - 1 ? 1500 : (i * 7) % 23 + 1; }
float MarkerValue(int i, int k) { return static_cast<float>(i * 10000 + k); }

Bytes VaryingFrame(int i) {
    auto frame = std::make_unique<sFrameOfMocapData>();
    std::vector<MarkerPosition> markers(static_cast<size_t>(OtherMarkerCount(i)));
    for (size_t k = 0; k < markers.size(); ++k) {
        markers[k][0] = MarkerValue(i, static_cast<int>(k));
        markers[k][1] = -MarkerValue(i, static_cast<int>(k));
        markers[k][2] = 0.5f;
    }
    frame->iFrame = i;
    frame->nOtherMarkers = static_cast<int32_t>(markers.size());
    frame->OtherMarkers = markers.data();
    frame->nRigidBodies = 1;
    frame->RigidBodies[0].ID = 7 * i + 3;
    frame->RigidBodies[0].qw = 1.0f;
    frame->PackedTimecode = static_cast<uint32_t>(i) * 3u + 1u;
    return FakeServer::Packet(KIN_FRAME, wire::EncodeFrame(*frame, {2, 5}));
}

// A data callback that holds the listener in its first call until released,
// so that whatever is sent meanwhile waits in the socket (and again at
// `holdAgainAtCall`, until released once more); it checks every frame
// against VaryingFrame, notes its arrival, and may stop the connection at
// one frame.
struct HeldCallback {
    KinlumeClient* client = nullptr;
    int stopAtCall = -1;       // the call (counted from 1) that stops the connection
    int holdAgainAtCall = -1;  // a call after the first that holds too

    std::mutex mutex;
    std::condition_variable changed;
    int holdsEntered = 0;
    int releases = 0;
    std::vector<int> frames;
    std::vector<sFrameArrival> arrivals;
    std::vector<std::string> faults;
    int stopResult = 99;

    static void Callback(sFrameOfMocapData* frame, void* user) { static_cast<HeldCallback*>(user)->On(*frame); }

    void On(const sFrameOfMocapData& frame) {
        std::unique_lock<std::mutex> lock(mutex);
        const int i = frame.iFrame;
        frames.push_back(i);
        sFrameArrival arrival{};
        client->GetFrameArrival(&arrival);
        arrivals.push_back(arrival);
        std::string fault = Check(frame);
        if (!fault.empty()) faults.push_back("frame " + std::to_string(i) + ": " + fault);
        const int call = static_cast<int>(frames.size());
        if (call == 1 || call == holdAgainAtCall) {
            const int hold = ++holdsEntered;
            changed.notify_all();
            changed.wait(lock, [&] { return releases >= hold; });
        }
        if (static_cast<int>(frames.size()) == stopAtCall) {
            lock.unlock();
            const int result = client->Uninitialize();
            lock.lock();
            stopResult = result;
        }
    }

    static std::string Check(const sFrameOfMocapData& frame) {
        const int i = frame.iFrame;
        if (frame.nOtherMarkers != OtherMarkerCount(i)) return "other markers " + std::to_string(frame.nOtherMarkers);
        for (int k = 0; k < frame.nOtherMarkers; ++k) {
            if (frame.OtherMarkers[k][0] != MarkerValue(i, k) || frame.OtherMarkers[k][1] != -MarkerValue(i, k) ||
                frame.OtherMarkers[k][2] != 0.5f)
                return "marker " + std::to_string(k);
        }
        if (frame.nRigidBodies != 1 || frame.RigidBodies[0].ID != 7 * i + 3) return "rigid body";
        if (frame.PackedTimecode != static_cast<uint32_t>(i) * 3u + 1u) return "timecode";
        return {};
    }

    // Waits until the listener is held for the `hold`-th time.
    bool WaitEntered(int hold = 1) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return holdsEntered >= hold; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        ++releases;
        changed.notify_all();
    }
    void ReleaseAll() {
        std::lock_guard<std::mutex> lock(mutex);
        releases = 1000;
        changed.notify_all();
    }
    std::vector<sFrameArrival> Arrivals() {
        std::lock_guard<std::mutex> lock(mutex);
        return arrivals;
    }
    std::vector<int> Frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
    std::vector<std::string> Faults() {
        std::lock_guard<std::mutex> lock(mutex);
        return faults;
    }
};

std::vector<int> Range(int first, int end) {
    std::vector<int> v;
    for (int i = first; i < end; ++i) v.push_back(i);
    return v;
}

class BatchReceive : public StreamScenario {
protected:
    // Starts a unicast client whose callback holds the listener at frame 0.
    void StartHeld() {
        Start(1);
        held->client = client.get();
        client->SetDataCallback(&HeldCallback::Callback, held.get());
        server.Send(target.to, VaryingFrame(0), target.via);
        ASSERT_TRUE(held->WaitEntered());
    }
    void TearDown() override {
        held->ReleaseAll();
        StreamScenario::TearDown();
    }

    std::unique_ptr<HeldCallback> held = std::make_unique<HeldCallback>();
};

// Many times the datagrams one receive call can take, small and large
// mixed, queued behind a blocked callback: all arrive, in order, each
// decoded from its own bytes.
TEST_F(BatchReceive, QueuedBurstArrivesCompleteInOrderAndExact) {
    StartHeld();
    constexpr int kFrames = 60;
    for (int i = 1; i < kFrames; ++i) server.Send(target.to, VaryingFrame(i), target.via);
    held->Release();
    ASSERT_TRUE(Drain(target));
    EXPECT_EQ(held->Frames(), Range(0, kFrames));
    EXPECT_EQ(held->Faults(), std::vector<std::string>{});
}

// A stop from inside the callback, in the middle of what is queued, ends
// the deliveries at once; the listener thread ends too.
TEST_F(BatchReceive, StopInsideTheCallbackMidBatchDeliversNothingMore) {
    // Spread over the queue, so that a listener taking several datagrams per
    // call is stopped inside a batch as well as at its start.
    for (int stopAt : {2, 17, 20, 27, 34}) {
        SCOPED_TRACE(stopAt);
        const int threadsBefore = CountThreads();
        held = std::make_unique<HeldCallback>();
        held->stopAtCall = stopAt;
        server.ClearReceived();  // the stream goes to the sender of the newest ping
        StartHeld();
        for (int i = 1; i < 40; ++i) server.Send(target.to, VaryingFrame(i), target.via);
        held->Release();
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> lock(held->mutex);
            return held->stopResult != 99;
        }));
        EXPECT_EQ(held->stopResult, 0);
        // The thread's last act after that callback: once it is gone, any
        // further delivery would have happened.
        ASSERT_TRUE(WaitFor([&] { return CountThreads() <= threadsBefore; }));
        EXPECT_EQ(held->Frames(), Range(0, stopAt));
        EXPECT_EQ(held->Faults(), std::vector<std::string>{});
        client.reset();
    }
}

// Each datagram of a batch is judged on its own: a foreign sender's frame,
// a datagram shorter than a header and a message text between the server's
// frames are dropped or only logged, and the frames around them delivered,
// whichever port of the server they come from while no poll is outstanding.
TEST_F(BatchReceive, EveryDatagramInABatchIsJudgedOnItsOwn) {
    KINLUME_SKIP_WITHOUT_ADDRESS("127.0.0.2");
    StartHeld();
    FakeServer other("127.0.0.2");
    const Bytes tooShort{1, 0};
    constexpr int kRounds = 12;
    int next = 1;
    for (int round = 0; round < kRounds; ++round) {
        server.Send(target.to, VaryingFrame(next++), target.via);
        other.Send(target.to, VaryingFrame(5000 + round), FakeServer::Via::OtherPort);
        server.Send(target.to, VaryingFrame(next++), FakeServer::Via::CommandPort);
        server.Send(target.to, tooShort, target.via);
        server.Send(target.to, FakeServer::Packet(KIN_MESSAGE_TEXT, {'m', static_cast<uint8_t>('A' + round), 0}), target.via);
    }
    server.Send(target.to, VaryingFrame(next++), target.via);
    held->Release();
    ASSERT_TRUE(Drain(target));
    EXPECT_EQ(held->Frames(), Range(0, next));
    EXPECT_EQ(held->Faults(), std::vector<std::string>{});
    EXPECT_EQ(CountLog(4, "[Client] Ignoring packet from 127.0.0.2"), kRounds);
    for (int round = 0; round < kRounds; ++round) {
        EXPECT_EQ(CountLog(4, std::string("[Client] Received message: m") + char('A' + round)), 1);
    }
}

// A reply to a request, queued among stream frames, reaches the waiting
// request, and the frames around it the callback, in order.
TEST_F(BatchReceive, ABatchMixingFramesAndAReplyHandsEachToItsReceiver) {
    StartHeld();
    server.SetEchoTextRequests(true);
    for (int i = 1; i < 10; ++i) server.Send(target.to, VaryingFrame(i), target.via);
    auto request = std::async(std::launch::async, [&] {
        void* response = nullptr;
        int size = 0;
        const int result = client->SendMessageAndWait("mixed in", 1, 10000, &response, &size);
        return result == 0 && size > 0 ? std::string(static_cast<const char*>(response), static_cast<size_t>(size))
                                       : "result " + std::to_string(result);
    });
    // The echo leaves the server once the request is there; frames follow it.
    ASSERT_TRUE(server.WaitForCount(KIN_TEXT_REQUEST, 1));
    for (int i = 10; i < 20; ++i) server.Send(target.to, VaryingFrame(i), target.via);
    held->Release();
    EXPECT_EQ(request.get(), std::string("mixed in", 9));
    ASSERT_TRUE(Drain(target));
    EXPECT_EQ(held->Frames(), Range(0, 20));
    EXPECT_EQ(held->Faults(), std::vector<std::string>{});
}

// Frames queued behind a held callback keep each its own arrival, although
// all were received after the callback let go: where the system stamps
// datagrams, each frame's stamp lies between its own send and the next one;
// elsewhere it follows its send. Either way the arrivals rise in order.
TEST_F(BatchReceive, QueuedFramesKeepEachItsOwnArrival) {
    StartHeld();
    server.ClearSendTimes();
    constexpr int kFrames = 20;
    for (int i = 1; i < kFrames; ++i) server.Send(target.to, VaryingFrame(i), target.via);
    held->Release();
    ASSERT_TRUE(Drain(target));
    ASSERT_EQ(held->Frames(), Range(0, kFrames));
    const std::vector<int64_t> sent = server.SendTimes();  // frames 1.., then the drain's text
    const std::vector<sFrameArrival> arrivals = held->Arrivals();
    ASSERT_EQ(sent.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(arrivals.size(), static_cast<size_t>(kFrames));
    for (int i = 1; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        const sFrameArrival& arrival = arrivals[static_cast<size_t>(i)];
        EXPECT_NE(arrival.source, ArrivalSource_None);
        EXPECT_GE(arrival.utcNs, sent[static_cast<size_t>(i - 1)]);
        if (arrival.source == ArrivalSource_Kernel) {
            EXPECT_LE(arrival.utcNs, sent[static_cast<size_t>(i)]);
        }
        if (i > 1) {
            EXPECT_GE(arrival.monotonicNs, arrivals[static_cast<size_t>(i - 1)].monotonicNs);
        }
    }
}

// A stop from another thread while the callback holds a frame in the middle
// of a batch: that frame is the last one delivered, and Uninitialize returns
// only once its callback has.
TEST_F(BatchReceive, StopFromAnotherThreadMidBatchDeliversNothingMore) {
    held->holdAgainAtCall = 8;
    StartHeld();
    for (int i = 1; i < 30; ++i) server.Send(target.to, VaryingFrame(i), target.via);
    held->Release();
    ASSERT_TRUE(held->WaitEntered(2));
    auto stop = std::async(std::launch::async, [&] { return client->Uninitialize(); });
    // Set once both listeners have been told to stop.
    ASSERT_TRUE(WaitFor([&] { return Peek::Initialized(Core(*client)) == 0; }));
    EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "Uninitialize returned while the callback still ran";
    held->Release();
    EXPECT_EQ(stop.get(), 0);
    EXPECT_EQ(held->Frames(), Range(0, 8));
    EXPECT_EQ(held->Faults(), std::vector<std::string>{});
}

// What a listener does with one receive's datagrams, without sockets: each
// packet in order, a datagram that the receive cut off (longer than its
// buffer) or that is shorter than a header is dropped on its own, and a stop
// from inside the callback ends the hand-over there.
class BatchHandOver : public CoreTest {
protected:
    struct Stopper {
        ListenerControl* control = nullptr;
        int stopAtFrame = -1;
        std::vector<int> frames;
        static void Callback(sFrameOfMocapData* frame, void* user) {
            auto* self = static_cast<Stopper*>(user);
            self->frames.push_back(frame->iFrame);
            if (frame->iFrame == self->stopAtFrame) self->control->RequestStop();
        }
    };

    // The datagrams as one receive leaves them, each from the server; the
    // one at `cutAt` holds only its first 64 bytes and is marked cut off.
    std::vector<ReceivedDatagram> Batch(int cutAt) {
        std::vector<ReceivedDatagram> batch;
        for (size_t i = 0; i < bytes.size(); ++i) {
            ReceivedDatagram d;
            d.data = bytes[i].data();
            d.length = static_cast<long>(static_cast<int>(i) == cutAt ? 64 : bytes[i].size());
            d.truncated = static_cast<int>(i) == cutAt;
            d.from = server;
            batch.push_back(d);
        }
        return batch;
    }

    const sockaddr_in server = FakeServer::SocketAddress("127.0.0.1", 1510);
    const uint8_t app[4] = {1, 0, 0, 0};
    const uint8_t version[4] = {2, 5, 0, 0};
    // The ping reply that gives the version, then frames 1..4 with a datagram
    // too short for a header before the last.
    const std::vector<Bytes> bytes = {wire::MakePacket(KIN_PING_REPLY, wire::MakeSenderInfo("Batch", app, version)),
                                      VaryingFrame(1), VaryingFrame(2), VaryingFrame(3), Bytes{1, 0},
                                      VaryingFrame(4)};
};

TEST_F(BatchHandOver, EachPacketInOrderACutOffOneDroppedAndAStopEndsIt) {
    struct Case {
        int cutAt;         // the datagram cut off (0 is the ping reply, 1.. frames 1..3)
        int stopAtFrame;
        std::vector<int> delivered;
        bool stopped;
        int cutReported;   // warnings about the cut-off datagram
    };
    const Case cases[] = {
        {-1, -1, {1, 2, 3, 4}, false, 0},
        {3, -1, {1, 2, 4}, false, 1},
        {2, 3, {1, 3}, true, 1},
        {3, 1, {1}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cut at " << c.cutAt << ", stop at " << c.stopAtFrame);
        Clear();
        auto core = std::make_unique<UnicastClientCore>();
        ListenerControl control;
        Stopper stopper{&control, c.stopAtFrame, {}};
        core->SetDataCallback(&Stopper::Callback, &stopper);
        Peek::PrepareListening(*core, server);
        DecodeFailureReport failures;
        const std::vector<ReceivedDatagram> batch = Batch(c.cutAt);
        EXPECT_EQ(Peek::HandleDatagrams(*core, false, true, batch, control, failures), c.stopped);
        EXPECT_EQ(stopper.frames, c.delivered);
        EXPECT_EQ(CountLog(Verbosity_Warning, "[Client] Dropped a datagram from 127.0.0.1 longer than the 64 bytes received"),
                  c.cutReported);
    }
}

}  // namespace
}  // namespace kinlume::test
