// Datagrams that queue up while the data callback runs: however many the
// listener takes from the socket per call, each is handed on complete, in
// arrival order, judged on its own, and none once the connection stopped.
#include "core/StreamScenarios.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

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
// so that whatever is sent meanwhile waits in the socket; it checks every
// frame against VaryingFrame and may stop the connection at one frame.
struct HeldCallback {
    KinlumeClient* client = nullptr;
    int stopAtCall = -1;  // the call (counted from 1) that stops the connection

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::vector<int> frames;
    std::vector<std::string> faults;
    int stopResult = 99;

    static void Callback(sFrameOfMocapData* frame, void* user) { static_cast<HeldCallback*>(user)->On(*frame); }

    void On(const sFrameOfMocapData& frame) {
        std::unique_lock<std::mutex> lock(mutex);
        const int i = frame.iFrame;
        frames.push_back(i);
        std::string fault = Check(frame);
        if (!fault.empty()) faults.push_back("frame " + std::to_string(i) + ": " + fault);
        if (!entered) {
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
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

    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return entered; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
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
        held->Release();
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

}  // namespace
}  // namespace kinlume::test
