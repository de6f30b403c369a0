// Arrival times of streamed and polled frames, for both connection types:
// the unicast stream on the plain loopback (ArrivalTest.cpp), the multicast
// stream in a private network namespace (MulticastTest.cpp).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/StreamScenarios.h"

namespace kinlume::test {

inline int64_t UtcNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
inline int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline int64_t Median(std::vector<int64_t> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// What a data callback saw of each frame: its number, its arrival, and the
// callback's own clock reads, taken before it asks for the arrival.
struct ArrivalLog {
    struct Entry {
        int frame;
        int result;
        sFrameArrival arrival;
        int64_t callbackUtcNs;
        int64_t callbackSteadyNs;
    };
    KinlumeClient* client = nullptr;
    std::chrono::milliseconds blockFirstFor{0};  // how long the first call holds the listener
    std::mutex mutex;
    std::vector<Entry> entries;

    static void Callback(sFrameOfMocapData* frame, void* user) {
        auto* self = static_cast<ArrivalLog*>(user);
        Entry entry{frame->iFrame, 0, {}, UtcNowNs(), SteadyNowNs()};
        entry.result = self->client->GetFrameArrival(&entry.arrival);
        bool first;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            first = self->entries.empty();
            self->entries.push_back(entry);
        }
        // The scenario itself: a callback that takes long, while frames queue up.
        if (first && self->blockFirstFor.count() > 0) std::this_thread::sleep_for(self->blockFirstFor);
    }
    std::vector<Entry> Entries() {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
};

class ArrivalScenario : public StreamScenario {
protected:
    static constexpr auto kPeriod = std::chrono::microseconds(2000);  // 500 Hz
    static constexpr int kFirst = 1000;

    void StartLogged(int type) {
        Start(type);
        log.client = client.get();
        client->SetDataCallback(&ArrivalLog::Callback, &log);
        SetVerbosityGlobal(Verbosity_Warning);  // per-packet traces would only slow the listener
    }
    // Streams `count` frames at 500 Hz and waits until the listener handled them all.
    std::vector<ArrivalLog::Entry> StreamAndCollect(int count) {
        server.ClearSendTimes();
        server.StreamPaced(target.to, kFirst, count, kPeriod, target.via);
        sends = server.SendTimes();
        SetVerbosityGlobal(Verbosity_Debug);
        EXPECT_TRUE(Drain(target));
        return log.Entries();
    }
    int64_t SendOf(const ArrivalLog::Entry& e) const { return sends.at(static_cast<size_t>(e.frame - kFirst)); }

#ifdef __linux__
    static constexpr int kExpectedSource = ArrivalSource_Kernel;
#else
    static constexpr int kExpectedSource = ArrivalSource_Host;
#endif

    // Every frame's arrival lies between its send and the callback's clock
    // read, on the real-time clock; on the monotonic clock the arrivals
    // increase and precede the callback; the intervals follow the stream.
    void PacedStreamArrivals(int type) {
        StartLogged(type);
        constexpr int kFrames = 250;
        const std::vector<ArrivalLog::Entry> got = StreamAndCollect(kFrames);
        ASSERT_EQ(sends.size(), static_cast<size_t>(kFrames));
        ASSERT_GE(got.size(), static_cast<size_t>(kFrames / 2)) << "too few frames to judge";

        std::vector<int64_t> intervals, sendIntervals;
        size_t offsetMismatches = 0;
        int64_t worstOffsetMismatch = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const ArrivalLog::Entry& e = got[i];
            SCOPED_TRACE(testing::Message() << "frame " << e.frame);
            ASSERT_EQ(e.result, 0);
            EXPECT_EQ(e.arrival.source, kExpectedSource);
            EXPECT_LE(SendOf(e), e.arrival.utcNs);
            EXPECT_LE(e.arrival.utcNs, e.callbackUtcNs);
            EXPECT_LE(e.arrival.monotonicNs, e.callbackSteadyNs);
            // Both times name the same instant: their difference is the
            // offset between the clocks, which the callback reads too.
            const int64_t mismatch =
                std::llabs((e.arrival.utcNs - e.arrival.monotonicNs) - (e.callbackUtcNs - e.callbackSteadyNs));
            if (mismatch >= 1000000) ++offsetMismatches;
            worstOffsetMismatch = std::max(worstOffsetMismatch, mismatch);
            if (i == 0) continue;
            const ArrivalLog::Entry& before = got[i - 1];
            EXPECT_GT(e.arrival.monotonicNs, before.arrival.monotonicNs);
            if (e.frame == before.frame + 1) {
                intervals.push_back(e.arrival.monotonicNs - before.arrival.monotonicNs);
                sendIntervals.push_back(SendOf(e) - SendOf(before));
            }
        }
        // A frame in flight while the real-time clock is set (a virtual
        // machine's clock is, after a pause), or whose callback is preempted
        // between its two reads, differs alone; the two times of an arrival
        // taken at different instants differ for every frame.
        EXPECT_LE(offsetMismatches, std::max<size_t>(2, got.size() / 50))
            << "the two arrival times name different instants (worst by " << worstOffsetMismatch << " ns)";

        ASSERT_GE(intervals.size(), static_cast<size_t>(kFrames / 4));
        const int64_t period = std::chrono::nanoseconds(kPeriod).count();
        // Where the sender kept the stream's pace, so do the arrivals.
        const int64_t sentMedian = Median(sendIntervals);
        if (std::llabs(sentMedian - period) * 20 <= period) {
            EXPECT_NEAR(static_cast<double>(Median(intervals)), static_cast<double>(period), 0.1 * period)
                << "sender's median interval " << sentMedian << " ns";
        }
        // Frame by frame the arrivals are spaced as the sends were: a sender
        // held up by a busy machine sends its late frames in a burst (its
        // median interval a fraction of the period, seen under Wine on two
        // loaded cores), and the arrivals follow the burst.
        std::vector<int64_t> differences;
        for (size_t i = 0; i < intervals.size(); ++i) differences.push_back(std::llabs(intervals[i] - sendIntervals[i]));
        EXPECT_LE(Median(differences), period / 10)
            << "the arrivals are not spaced as the sends were (sender's median interval " << sentMedian << " ns)";
    }

    // Frames queued behind a callback held for 50 ms keep the times they
    // arrived at, spaced by the stream's period: the system's stamp, not a
    // clock read when the listener gets to them.
    void QueuedFramesKeepTheirArrival(int type) {
        if (kExpectedSource != ArrivalSource_Kernel) GTEST_SKIP() << "no kernel receive timestamps here";
        log.blockFirstFor = std::chrono::milliseconds(50);
        StartLogged(type);
        const std::vector<ArrivalLog::Entry> got = StreamAndCollect(60);
        std::vector<ArrivalLog::Entry> queued;
        for (const ArrivalLog::Entry& e : got) {
            // Handed over more than 20 ms after it arrived: it waited in the socket.
            if (e.callbackUtcNs - e.arrival.utcNs > 20000000) queued.push_back(e);
        }
        ASSERT_GE(queued.size(), 5u) << "the held callback kept no frames waiting";
        const int64_t arrivalSpan = queued.back().arrival.utcNs - queued.front().arrival.utcNs;
        const int64_t sendSpan = SendOf(queued.back()) - SendOf(queued.front());
        ASSERT_GT(sendSpan, 0);
        EXPECT_GE(arrivalSpan * 2, sendSpan) << "arrivals bunched: " << arrivalSpan << " ns for frames sent over "
                                             << sendSpan << " ns";
        for (const ArrivalLog::Entry& e : queued) {
            EXPECT_LE(SendOf(e), e.arrival.utcNs) << "frame " << e.frame;
            EXPECT_EQ(e.arrival.source, ArrivalSource_Kernel);
        }
    }

    // A polled frame's arrival lies within the poll; the stream's record is
    // not touched by it. Without an argument both accessors fail.
    void PolledFrameArrival(int type) {
        StartLogged(type);
        sFrameArrival none{1, 1, 1, 1};
        ASSERT_EQ(client->GetPolledFrameArrival(&none), 0);
        EXPECT_EQ(none.source, ArrivalSource_None);
        EXPECT_EQ(none.utcNs, 0);
        EXPECT_EQ(client->GetFrameArrival(nullptr), -1);
        EXPECT_EQ(client->GetPolledFrameArrival(nullptr), -1);

        server.SetReplies(KIN_FRAME_REQUEST, {FakeServer::FramePacket(42, {2, 5})});
        const int64_t before = UtcNowNs();
        const int64_t beforeSteady = SteadyNowNs();
        sFrameOfMocapData* polled = client->PollFrameOfData();
        const int64_t after = UtcNowNs();
        const int64_t afterSteady = SteadyNowNs();
        ASSERT_NE(polled, nullptr);
        sFrameArrival arrival{};
        ASSERT_EQ(client->GetPolledFrameArrival(&arrival), 0);
        EXPECT_EQ(arrival.source, kExpectedSource);
        EXPECT_LE(before, arrival.utcNs);
        EXPECT_LE(arrival.utcNs, after);
        EXPECT_LE(beforeSteady, arrival.monotonicNs);
        EXPECT_LE(arrival.monotonicNs, afterSteady);
        EXPECT_TRUE(log.Entries().empty());
    }

    ArrivalLog log;
    std::vector<int64_t> sends;
};

}  // namespace kinlume::test
