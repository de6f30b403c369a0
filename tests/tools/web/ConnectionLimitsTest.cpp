// The places of a local web server's connections: the longest-idle goes
// when room is needed, a busy server refuses, pages keep their places.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <vector>

#include "tools/web/ConnectionLimits.h"

namespace kinlume::test {

using namespace tools;

namespace {

TEST(ConnectionLimitsTest, MakesRoomByClosingTheLongestIdle) {
    ConnectionLimits limits({4, 2, 0});
    std::vector<int> closed;
    std::vector<std::shared_ptr<ConnectionLimits::Place>> places;
    for (int i = 0; i < 4; ++i) places.push_back(limits.Admit([&closed, i] { closed.push_back(i); }));
    ASSERT_EQ(limits.Connections(), 4u);
    // 0 is busy with a request, 1 and 2 have been idle the longest, 3 idled again since.
    limits.SetIdle(*places[0], false);
    limits.SetIdle(*places[3], false);
    limits.SetIdle(*places[3], true);
    places.push_back(limits.Admit([&closed] { closed.push_back(4); }));
    ASSERT_NE(places.back(), nullptr);
    EXPECT_EQ(closed, std::vector<int>{1});
    EXPECT_EQ(limits.Connections(), 4u);
    places[1].reset();   // the closed one goes away later: its place is not given back twice
    EXPECT_EQ(limits.Connections(), 4u);
    places.push_back(limits.Admit([&closed] { closed.push_back(5); }));
    EXPECT_EQ(closed, (std::vector<int>{1, 2}));

    // Pages: at most two, never closed for room; with every other place busy, a newcomer is refused.
    EXPECT_TRUE(limits.MakePage(*places[3]));
    EXPECT_TRUE(limits.MakePage(*places[4]));
    EXPECT_FALSE(limits.MakePage(*places[5]));
    EXPECT_EQ(limits.Pages(), 2u);
    limits.SetIdle(*places[5], false);
    EXPECT_EQ(limits.Admit([] {}), nullptr);
    EXPECT_EQ(closed, (std::vector<int>{1, 2}));
    places[3].reset();
    EXPECT_EQ(limits.Pages(), 1u);
    EXPECT_TRUE(limits.MakePage(*places[5]));
    EXPECT_NE(limits.Admit([] {}), nullptr) << "a place was given back";
    EXPECT_EQ(limits.ClosedForRoom(), 2u);
}

TEST(ConnectionLimitsTest, FitsTheDescriptorLimit) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    ConnectionLimits fitted({1000, 500, 64});
    ConnectionLimits tiny({1000, 500, 400});
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(fitted.MaxConnections(), 136u);
    EXPECT_EQ(fitted.MaxPages(), 68u);
    EXPECT_GE(tiny.MaxConnections(), 2u) << "a limit below the reserve still serves";
    EXPECT_LE(tiny.MaxConnections(), 100u);
    ConnectionLimits roomy({16, 4, 64});
    EXPECT_EQ(roomy.MaxConnections(), 16u);
    EXPECT_EQ(roomy.MaxPages(), 4u);
}

}  // namespace
}  // namespace kinlume::test
