// The time base against the send times of a simulated stream: arrivals are
// the sends plus a latency plus jitter (seeded), and the line must give
// back the sends (up to the constant latency) whatever the jitter, late
// datagrams, bursts, drift and wrapping frame numbers do.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "retime/TimeBase.h"

namespace kinlume::test {
namespace {

using retime::TimeBase;

constexpr double kWindowNs = 4e9;
constexpr int kCapacity = 1024;
constexpr double kPeriod = 1e9 / 120;
constexpr int64_t kStart = 5'000'000'000'000;

struct Stream {
    TimeBase base{kWindowNs, kCapacity};
    std::vector<double> errors;  // line time - send time, once the line has settled
    int stale = 0;

    // Adds frame `number` sent at `send` and arriving at `arrival`; from
    // `settleAfter` frames on, notes how far the line puts it from its send.
    TimeBase::Verdict Add(int32_t number, double send, double arrival, bool note) {
        int64_t frame = 0;
        const TimeBase::Verdict verdict = base.Add(number, static_cast<int64_t>(std::llround(arrival)), frame);
        if (verdict == TimeBase::Verdict::Stale) ++stale;
        if (note) errors.push_back(base.Line().TimeOf(frame) - send);
        return verdict;
    }

    // The spread of the errors about their median (the latency): median and
    // 99th percentile of its magnitude.
    std::pair<double, double> Spread() const {
        std::vector<double> e = errors;
        std::nth_element(e.begin(), e.begin() + e.size() / 2, e.end());
        const double offset = e[e.size() / 2];
        for (double& v : e) v = std::abs(v - offset);
        std::sort(e.begin(), e.end());
        return {e[e.size() / 2], e[e.size() * 99 / 100]};
    }
};

TEST(TimeBase, AMillisecondOfJitterStaysOutOfTheLine) {
    struct Case {
        const char* name;
        double lateShare;  // datagrams held up a further 5 to 15 ms
    };
    for (const Case c : {Case{"uniform jitter", 0.0}, Case{"and 3% late datagrams", 0.03}}) {
        SCOPED_TRACE(c.name);
        Stream stream;
        std::mt19937 random(11);
        std::uniform_real_distribution<double> jitter(0, 1e6);
        std::uniform_real_distribution<double> unit(0, 1);
        std::uniform_real_distribution<double> late(5e6, 15e6);
        const int frames = 120 * 20;
        for (int i = 0; i < frames; ++i) {
            const double send = kStart + i * kPeriod;
            double arrival = send + 4e6 + jitter(random);
            if (unit(random) < c.lateShare) arrival += late(random);
            stream.Add(100 + i, send, arrival, i >= 120 * 4);
        }
        const auto [median, p99] = stream.Spread();
        EXPECT_LT(median, 30e3);
        EXPECT_LT(p99, 100e3);
        EXPECT_NEAR(stream.base.Line().periodNs, kPeriod, kPeriod * 2e-5);
        EXPECT_EQ(stream.base.Reanchors(), 0);
        EXPECT_EQ(stream.base.Restarts(), 0);
        // The residual is that of the jitter: a uniform millisecond has 289 us.
        EXPECT_NEAR(stream.base.Line().residualNs, 1e6 / std::sqrt(12.0), 40e3);
    }
}

TEST(TimeBase, TheLineFollowsTheServersClockDrift) {
    // The server's clock runs 300 ppm fast, then its rate wanders by
    // another 200 ppm over a minute: the line keeps the sends.
    Stream stream;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> jitter(0, 1e6);
    double send = kStart;
    const int frames = 120 * 60;
    for (int i = 0; i < frames; ++i) {
        const double t = i / 120.0;
        const double period = kPeriod * (1 - 300e-6 + 200e-6 * std::sin(2 * 3.14159265358979 * t / 60));
        stream.Add(i, send, send + 2e6 + jitter(random), i >= 120 * 4);
        send += period;
    }
    const auto [median, p99] = stream.Spread();
    EXPECT_LT(median, 40e3);
    EXPECT_LT(p99, 120e3);
    // A fixed period would be off by milliseconds within the minute.
    const double last = kPeriod * (1 - 300e-6 + 200e-6 * std::sin(2 * 3.14159265358979 * (frames - 1) / 120.0 / 60));
    EXPECT_NEAR(stream.base.Line().periodNs, last, kPeriod * 60e-6);
    EXPECT_EQ(stream.base.Reanchors(), 0);
}

TEST(TimeBase, ABurstAfterAStallIsNotAMovedLine) {
    Stream stream;
    int32_t n = 1;
    for (int i = 0; i < 600; ++i, ++n) stream.Add(n, kStart + i * kPeriod, kStart + i * kPeriod + 1e6, false);
    // 80 ms without a datagram, then the ten frames held up arrive at once.
    const double release = kStart + 600 * kPeriod + 80e6;
    for (int i = 600; i < 610; ++i, ++n) stream.Add(n, kStart + i * kPeriod, release + (i - 600) * 20e3, false);
    for (int i = 610; i < 700; ++i, ++n) stream.Add(n, kStart + i * kPeriod, kStart + i * kPeriod + 1e6, true);
    EXPECT_EQ(stream.base.Reanchors(), 0);
    const auto [median, p99] = stream.Spread();
    EXPECT_LT(p99, 20e3);
    (void)median;
}

TEST(TimeBase, FramesThatArriveFarOffTheLineAndAgreeMoveIt) {
    Stream stream;
    for (int i = 0; i < 600; ++i) stream.Add(i + 1, kStart + i * kPeriod, kStart + i * kPeriod, false);
    // The server paused for 2 s and goes on with the next numbers.
    for (int i = 600; i < 604; ++i) {
        const TimeBase::Verdict verdict = stream.Add(i + 1, 0, kStart + i * kPeriod + 2e9, false);
        EXPECT_EQ(verdict, i < 603 ? TimeBase::Verdict::Accepted : TimeBase::Verdict::Reanchored);
    }
    EXPECT_EQ(stream.base.FirstFrame(), 601);
    EXPECT_NEAR(stream.base.Line().TimeOf(604), kStart + 603 * kPeriod + 2e9, 1e3);
    EXPECT_NEAR(stream.base.Line().periodNs, kPeriod, 1);  // kept while the new line is short

    // Silent for longer than the window: the next frame starts a line of its own.
    const double later = kStart + 604 * kPeriod + 2e9 + 10e9;
    EXPECT_EQ(stream.Add(700, 0, later, false), TimeBase::Verdict::Reanchored);
    EXPECT_EQ(stream.base.Reanchors(), 2);
    EXPECT_NEAR(stream.base.Line().TimeOf(700), later, 1);
}

TEST(TimeBase, NumbersThatGoBackAreARestartUnlessTheFrameIsLate) {
    Stream stream;
    for (int i = 0; i < 100; ++i) stream.Add(1000 + i, 0, kStart + i * kPeriod, false);
    const double now = kStart + 100 * kPeriod;
    // A duplicate, and a datagram overtaken by three others: ignored.
    EXPECT_EQ(stream.Add(1099, 0, now, false), TimeBase::Verdict::Stale);
    EXPECT_EQ(stream.Add(1096, 0, now, false), TimeBase::Verdict::Stale);
    // A number behind the newest that arrives far from its time: a restart.
    EXPECT_EQ(stream.Add(1096, 0, now + 5e9, false), TimeBase::Verdict::Restarted);
    EXPECT_EQ(stream.Add(1, 0, now + 6e9, false), TimeBase::Verdict::Restarted);
    EXPECT_EQ(stream.base.Restarts(), 2);
    EXPECT_EQ(stream.base.FirstFrame(), stream.base.Line().frame);
    EXPECT_EQ(stream.base.NewestRaw(), 1);
    // The new line keeps the period until it has one of its own.
    stream.Add(2, 0, now + 6e9 + kPeriod, false);
    EXPECT_NEAR(stream.base.Line().periodNs, kPeriod, 1);
}

TEST(TimeBase, FrameNumbersWrapWithoutARestart) {
    Stream stream;
    for (int i = 0; i < 40; ++i) {
        const auto number = static_cast<int32_t>(static_cast<uint32_t>(INT32_MAX - 20) + static_cast<uint32_t>(i));
        EXPECT_NE(stream.Add(number, 0, kStart + i * kPeriod, false), TimeBase::Verdict::Restarted) << i;
    }
    EXPECT_EQ(stream.base.Restarts(), 0);
    EXPECT_EQ(stream.base.NewestRaw(), INT32_MIN + 18);
    EXPECT_EQ(stream.base.Line().frame, static_cast<int64_t>(INT32_MAX) + 19);
    EXPECT_NEAR(stream.base.Line().periodNs, kPeriod, 1e-3);
}

}  // namespace
}  // namespace kinlume::test
