// The status's frame rate: frames over the span of their own arrivals, so
// that a quarter second's status of a 120 Hz stream shows 120, not the 124
// of 31 frames in 250 ms.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/stream/StatusLine.h"

namespace kinlume::test {

using namespace stream;
namespace {

constexpr int64_t kMs = 1'000'000;

// A status every `every` ns of a stream whose frames arrive every `interval`
// ns from `start`, some `late` ns behind their time; the rate at each status.
std::vector<double> Statuses(RateWindow& window, int64_t start, int64_t interval, int64_t every, int statuses, int64_t late = 0) {
    std::vector<double> rates;
    for (int k = 1; k <= statuses; ++k) {
        const int64_t now = start + k * every + 3 * kMs;  // the status comes between two frames
        const uint64_t frames = static_cast<uint64_t>((now - start) / interval) + 1;
        const int64_t last = start + static_cast<int64_t>(frames - 1) * interval + (frames % 7 == 0 ? late : 0);
        window.Add(frames, last);
        rates.push_back(window.Rate(now));
    }
    return rates;
}

TEST(RateWindow, A120HzStreamShows120AtEveryStatus) {
    for (int64_t every : {250 * kMs, 1000 * kMs, 20 * kMs}) {
        RateWindow window;
        const std::vector<double> rates = Statuses(window, 5'000 * kMs, 1'000'000'000 / 120, every, 40, 2 * kMs);
        EXPECT_EQ(rates[0], 0) << "one status has no span";
        // A frame 2 ms late moves a short span's rate, never a full window's much.
        for (size_t k = 2; k < rates.size(); ++k)
            EXPECT_NEAR(rates[k], 120.0, static_cast<int64_t>(k) * every >= RateWindow::WINDOW_NS ? 0.5 : 6.0)
                << "status " << k << " every " << every;
    }
}

TEST(RateWindow, AStoppedStreamShowsNothingAndARestartStartsAfresh) {
    RateWindow window;
    Statuses(window, 0, 10 * kMs, 250 * kMs, 8);  // 100 Hz for 2 s
    const uint64_t frames = 201;
    const int64_t last = 2'000 * kMs;
    window.Add(frames, last);
    EXPECT_NEAR(window.Rate(last + 500 * kMs), 100.0, 0.5);
    // No frame for more than a second: the stream has stopped.
    window.Add(frames, last);
    EXPECT_EQ(window.Rate(last + 1'500 * kMs), 0);
    // A new count (fewer frames) is measured on its own.
    window.Add(5, last + 1'600 * kMs);
    EXPECT_EQ(window.Rate(last + 1'600 * kMs), 0);
    window.Add(25, last + 1'800 * kMs);
    EXPECT_NEAR(window.Rate(last + 1'800 * kMs), 100.0, 0.5);
    // Before the first frame there is no rate.
    RateWindow empty;
    empty.Add(0, 0);
    empty.Add(0, 0);
    EXPECT_EQ(empty.Rate(10 * kMs), 0);
}

// The positions shown name their axes, in the one-line status and in the
// table's heading, and nothing is said of axes when no body is shown.
TEST(StatusText, NamesTheAxesOfThePositionsItShows) {
    StreamStatus s;
    s.rigidBodies = 1;
    s.axes = "z_up_right_handed";
    EXPECT_EQ(FormatStatus(s, 120, "XYZs", 0).find("z_up"), std::string::npos);
    EXPECT_EQ(FormatStatusTable(s, 120, "XYZs", 0, 0).size(), 1u);
    s.bodies.push_back(BodyStatus{7, "Wand", 1, 2, 3, {0, 0, 0}});
    const std::string line = FormatStatus(s, 120, "XYZs", 0);
    EXPECT_NE(line.find("XYZs deg, z_up_right_handed | #7 (1.000, 2.000, 3.000)"), std::string::npos) << line;
    const std::vector<std::string> table = FormatStatusTable(s, 120, "XYZs", 0, 0);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_NE(table[1].find("x m"), std::string::npos) << table[1];
    EXPECT_NE(table[1].find("z_up_right_handed"), std::string::npos) << table[1];
}

}  // namespace
}  // namespace kinlume::test
