// One thread feeding while others sample (the suite runs under ThreadSanitizer
// too): every pose a sampler reads must be the motion at its time, as a
// torn read of a history slot being replaced would not be.
#include <kinlume/Retimer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "retime/RetimeFrames.h"

namespace kinlume::test {
namespace {

constexpr int64_t kStart = 2'000'000'000'000;
constexpr int64_t kPeriod = 1'000'000;  // 1 kHz

Pose Motion(int body, double frame) {
    return Turned(0, 1, 0, 1e-3 * frame + body, body + 1e-3 * frame, 0.5 * body, -1e-3 * frame);
}

TEST(RetimerThreads, SamplersReadWholePosesWhileFramesArrive) {
    constexpr int kBodies = 30;
    constexpr int kFrames = 3000;
    constexpr int kSamplers = 4;
    // A sampler slowed down (by the sanitizer, or a busy machine) asks for a
    // frame the feeder has long passed: the history reaches back a second,
    // and a sample that still falls behind it is not judged.
    RetimerOptions options;
    options.historyFrames = 1024;
    Retimer retimer(options);
    std::atomic<int32_t> fed{0};
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        FrameFiller filler(kBodies - 5, 5);
        for (int32_t f = 1; f <= kFrames; ++f) {
            retimer.Feed(filler.Fill(f, [](int b, int32_t n) { return Motion(b, n); }), kStart + (f - 1) * kPeriod);
            fed.store(f, std::memory_order_release);
        }
        done = true;
    });
    std::vector<std::thread> samplers;
    std::vector<int> samples(kSamplers, 0);
    std::vector<int> wrong(kSamplers, 0);
    std::vector<std::string> first(kSamplers);  // what the first wrong sample was
    for (int s = 0; s < kSamplers; ++s) {
        samplers.emplace_back([&, s] {
            RetimedPose poses[kBodies];
            while (!done.load() || samples[s] < 200) {
                const int32_t newest = fed.load(std::memory_order_acquire);
                if (newest < 10) {
                    std::this_thread::yield();
                    continue;
                }
                // Between the frames that have surely arrived.
                const double frame = newest - 3 + 0.37 * (samples[s] % 3);
                const int64_t t = kStart + static_cast<int64_t>(std::llround((frame - 1) * kPeriod));
                const int n = retimer.PoseAt(t, poses, kBodies);
                // A sampler preempted for longer than the history (seen
                // under Wine on one core) asked for a frame already dropped:
                // the newest frame after the call bounds the one during it.
                if (retimer.Clock().newestFrame - frame >= options.historyFrames - 2) continue;
                ++samples[s];
                if (n != kBodies) {
                    if (wrong[s]++ == 0) first[s] = "frame " + std::to_string(frame) + ": " + std::to_string(n) + " bodies";
                    continue;
                }
                for (int b = 0; b < kBodies; ++b) {
                    const Pose truth = Motion(b, frame);
                    if (poses[b].state != PoseState_Interpolated || Distance(poses[b], truth) > 1e-5 ||
                        AngleBetween(poses[b], truth) > 1e-5) {
                        if (wrong[s]++ == 0) {
                            first[s] = "frame " + std::to_string(frame) + " of " + std::to_string(newest) + ", body " +
                                       std::to_string(b) + ": state " + std::to_string(poses[b].state) + ", " +
                                       std::to_string(Distance(poses[b], truth)) + " m, " +
                                       std::to_string(AngleBetween(poses[b], truth)) + " rad off";
                        }
                        break;
                    }
                }
            }
        });
    }
    feeder.join();
    for (std::thread& t : samplers) t.join();
    for (int s = 0; s < kSamplers; ++s) {
        EXPECT_GE(samples[s], 200);
        EXPECT_EQ(wrong[s], 0) << "sampler " << s << ", first: " << first[s];
    }
    EXPECT_EQ(retimer.Clock().frames, kFrames);
}

}  // namespace
}  // namespace kinlume::test
