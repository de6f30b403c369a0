// The request tracker on its own: which request a reply is given to.
#include "core/RequestTracker.h"

#include <gtest/gtest.h>

namespace kinlume {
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
}  // namespace kinlume
