// The Python binding's frame path reads the server description when the
// version can have changed, not for every frame: at the first frame, after a
// pause in which the library may have pinged again, and once a second.
#include <gtest/gtest.h>

#include "bindings/python/src/ServerContentWatch.h"

namespace kinlume::test {
namespace {

using python::FrameContent;
using python::ServerContentWatch;

// A server description that counts its reads and changes its version when told.
struct Description {
    int reads = 0;
    bool skeletons = true;
    FrameContent Read() {
        ++reads;
        FrameContent content;
        content.skeletons = skeletons;
        return content;
    }
};

// Times in steps of 1/1024 s, exact as doubles.
constexpr double kTick = 1.0 / 1024;

TEST(ServerContentWatch, AStreamAtAThousandFramesASecondReadsOnceASecond) {
    ServerContentWatch watch;
    Description server;
    for (int frame = 0; frame < 5 * 1024; ++frame) {
        EXPECT_TRUE(watch.For(100.0 + frame * kTick, [&] { return server.Read(); }).skeletons);
    }
    // At 100 s, 101 s, ... 104 s: five reads for 5,120 frames.
    EXPECT_EQ(server.reads, 5);
}

TEST(ServerContentWatch, AVersionChangeIsSeenAtTheFirstFrameAfterAPause) {
    ServerContentWatch watch;
    Description server;
    EXPECT_TRUE(watch.For(10.0, [&] { return server.Read(); }).skeletons);
    EXPECT_TRUE(watch.For(10.5, [&] { return server.Read(); }).skeletons);
    EXPECT_EQ(server.reads, 1);
    // The stream pauses, the library pings again, the reply brings another version.
    server.skeletons = false;
    EXPECT_FALSE(watch.For(13.0, [&] { return server.Read(); }).skeletons);
    EXPECT_EQ(server.reads, 2);
}

TEST(ServerContentWatch, AChangeWhileFramesFlowIsSeenWithinASecond) {
    ServerContentWatch watch;
    Description server;
    int frame = 0;
    for (; frame < 400; ++frame) watch.For(frame * kTick, [&] { return server.Read(); });
    // An unasked ping reply at about 0.4 s: the frames until the read at 1 s keep the old content.
    server.skeletons = false;
    int stale = 0;
    for (; frame < 3 * 1024 - 1; ++frame) stale += watch.For(frame * kTick, [&] { return server.Read(); }).skeletons ? 1 : 0;
    EXPECT_EQ(stale, 1024 - 400);
    EXPECT_EQ(server.reads, 3);
}

TEST(ServerContentWatch, AClockThatGoesBackReadsAgain) {
    ServerContentWatch watch;
    Description server;
    watch.For(50.0, [&] { return server.Read(); });
    watch.For(49.0, [&] { return server.Read(); });
    EXPECT_EQ(server.reads, 2);
}

}  // namespace
}  // namespace kinlume::test
