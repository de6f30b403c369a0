// The request tracker on its own: which request a reply is given to.
#include "core/RequestTracker.h"

#include <gtest/gtest.h>

namespace kinlume::test {
namespace {

constexpr int kLongWait = 10000;  // no send is forgotten during a test

TEST(RequestTracker, LateReplyOfAnEarlierRequestGoesToNobody) {
    RequestTracker tracker;
    tracker.Begin(ReplyKind::Text);
    tracker.Sent(kLongWait);
    tracker.Sent(kLongWait);             // second try
    EXPECT_TRUE(tracker.Claim(ReplyKind::Text));  // the first try's reply, taken
    tracker.End();                       // the second try stays unanswered

    tracker.Begin(ReplyKind::Text);
    tracker.Sent(kLongWait);
    EXPECT_FALSE(tracker.Claim(ReplyKind::Text));  // the earlier request's second reply
    EXPECT_TRUE(tracker.Claim(ReplyKind::Text));   // its own
    tracker.End();
}

// Which request a reply goes to once the server's usual reply time is
// known: a request that was never answered (every try lost) does not make
// the next request's prompt reply late, while a slow server's late reply,
// which comes about its usual time after its own send, still goes to nobody.
TEST(RequestTracker, PromptReplyAfterAnUnansweredRequestIsTheWaitingRequests) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        milliseconds usual;           // the reply time measured before
        milliseconds replyAfterSend;  // when the reply arrives, after the waiting request's send
        bool claimed;
    } cases[] = {
        {"prompt server, prompt reply", milliseconds(1), milliseconds(2), true},
        {"prompt server, reply past its usual time", milliseconds(1), milliseconds(100), false},
        {"slow server, its late reply to the earlier request", milliseconds(250), milliseconds(50), false},
        {"nothing measured yet", milliseconds(0), milliseconds(1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestTracker tracker;
        RequestTracker::Clock::time_point t{};
        t += std::chrono::hours(1);
        if (c.usual.count() > 0) {
            tracker.Begin(ReplyKind::Text);
            tracker.Sent(kLongWait, t);
            ASSERT_TRUE(tracker.Claim(ReplyKind::Text, t + c.usual));
            tracker.End();
            t += std::chrono::seconds(1);
        }
        // Three tries of 200 ms, none answered in time.
        tracker.Begin(ReplyKind::Text);
        for (int i = 0; i < 3; ++i) tracker.Sent(kLongWait, t + i * milliseconds(200));
        tracker.End();
        t += milliseconds(600);
        tracker.Begin(ReplyKind::Text);
        tracker.Sent(kLongWait, t);
        EXPECT_EQ(tracker.Claim(ReplyKind::Text, t + c.replyAfterSend), c.claimed);
        tracker.End();
    }
}

// The slow server: each request's tries are answered, late, in order; no
// request takes another's reply and each takes one of its own.
TEST(RequestTracker, SlowServerRepliesGoToTheirOwnRequest) {
    using std::chrono::milliseconds;
    RequestTracker tracker;
    RequestTracker::Clock::time_point t{};
    t += std::chrono::hours(1);
    tracker.ReplyTimeMeasured(milliseconds(30));
    // Request A: tries at 0 and 20 (20 ms waits); the first reply (at 30) ends it.
    tracker.Begin(ReplyKind::Text);
    tracker.Sent(kLongWait, t);
    tracker.Sent(kLongWait, t + milliseconds(20));
    EXPECT_TRUE(tracker.Claim(ReplyKind::Text, t + milliseconds(30)));
    tracker.End();
    // Request B sends at 30; A's second reply (at 50) is nobody's, B's own (at 60) is B's.
    tracker.Begin(ReplyKind::Text);
    tracker.Sent(kLongWait, t + milliseconds(30));
    EXPECT_FALSE(tracker.Claim(ReplyKind::Text, t + milliseconds(50)));
    EXPECT_TRUE(tracker.Claim(ReplyKind::Text, t + milliseconds(60)));
    tracker.End();
}

TEST(RequestTracker, KindsAreTrackedApartAndUnaskedRepliesGoToTheWaiter) {
    struct Case {
        const char* name;
        bool waiting;
        ReplyKind reply;
        bool claimed;
    } cases[] = {
        {"own kind", true, ReplyKind::Models, true},
        {"another kind, nothing asked of it", true, ReplyKind::Text, true},  // judged by the waiter
        {"nobody waits", false, ReplyKind::Text, false},
        {"nobody waits, a send of its kind unanswered", false, ReplyKind::Models, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestTracker tracker;
        tracker.Begin(ReplyKind::Models);
        tracker.Sent(kLongWait);
        if (!c.waiting) tracker.End();
        EXPECT_EQ(tracker.Claim(c.reply), c.claimed);
        EXPECT_EQ(tracker.Expecting(ReplyKind::Models), c.waiting || c.reply != ReplyKind::Models);
        EXPECT_FALSE(tracker.Expecting(ReplyKind::Frame));
    }
}

TEST(RequestTracker, ForgottenSendsNoLongerHoldBackReplies) {
    RequestTracker tracker;
    tracker.Begin(ReplyKind::Frame);
    tracker.Sent(0);  // a zero wait, and no delay measured yet: remembered for no time at all
    tracker.End();
    tracker.Begin(ReplyKind::Frame);
    EXPECT_TRUE(tracker.Claim(ReplyKind::Frame));
    tracker.End();
}

}  // namespace
}  // namespace kinlume::test
