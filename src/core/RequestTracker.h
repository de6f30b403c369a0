// Which request a reply on the command channel belongs to.
//
// Replies carry no request identifier, so the tracker keeps, per kind of
// reply, the sends that have not been answered yet, oldest first, each with
// the request it was made for, and takes the server to answer in order: a
// reply of a kind answers the oldest unanswered send of that kind. A reply
// whose send belongs to an earlier request (a request that gave up waiting,
// or that took another try's reply) is late and goes to nobody, so a later
// request sends again and takes its own. A reply of a kind with no unanswered
// send goes to whichever request waits, which judges it by its type.
//
// One exception to answering in order: a server that leaves a request
// unanswered (every try) and then answers the next one promptly. When a
// reply comes within the server's usual reply time of a send of the waiting
// request, while the older unanswered sends are well past that time, those
// older sends were lost and the reply is the waiting request's. A merely
// slow server's late reply comes about its usual time after its own send
// and still goes to nobody.
//
// A send is forgotten once no reply can be expected for it any more: after
// twice its try's wait, or four times the server's last measured reply
// delay if that is longer, and never later than kHorizon.
//
// The usual reply time is the last measured one (a reply taken by the
// request it answered, or a ping's reply); the window around it is twice
// that and kReplySlack.
//
// What stays impossible to tell apart: a server that answers out of order,
// answers one send twice or not at all (its next replies are then taken for
// the forgotten sends' until those are forgotten), and a reply later than
// the time its send is remembered, which a later request of the same kind
// takes as its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

#include "core/ThreadAnnotations.h"

namespace kinlume {

enum class ReplyKind { Text, Models, Frame };

class RequestTracker {
public:
    static constexpr auto kHorizon = std::chrono::seconds(2);
    static constexpr auto kReplySlack = std::chrono::milliseconds(25);
    using Clock = std::chrono::steady_clock;

    // The requesting thread (one at a time per client): a request of `kind`
    // begins, makes one or more sends, and ends.
    void Begin(ReplyKind kind) KINLUME_EXCLUDES(m_Mutex);
    void Sent(int timeoutMs, Clock::time_point now = Clock::now()) KINLUME_EXCLUDES(m_Mutex);
    void End() KINLUME_EXCLUDES(m_Mutex);

    // The listener: a reply of `kind` arrived. True when the waiting request
    // is to have it; false when it is late or nobody waits.
    bool Claim(ReplyKind kind, Clock::time_point now = Clock::now()) KINLUME_EXCLUDES(m_Mutex);
    // A reply time measured elsewhere (a ping's): the server's usual one.
    void ReplyTimeMeasured(Clock::duration delay) KINLUME_EXCLUDES(m_Mutex);
    // Whether a reply of `kind` is expected: a request of that kind waits,
    // or one of its sends is still unanswered.
    bool Expecting(ReplyKind kind) KINLUME_EXCLUDES(m_Mutex);
    // Whether a request of `kind` waits now.
    bool Waiting(ReplyKind kind) const KINLUME_EXCLUDES(m_Mutex);

private:
    struct Send {
        uint64_t request;
        Clock::time_point at;
        Clock::time_point forgetAt;
    };
    void Forget(std::deque<Send>& sends, Clock::time_point now) KINLUME_REQUIRES(m_Mutex);
    // Drops the older requests' sends that are past the usual reply time when
    // one of the waiting request's is within it (see above).
    void DropLostSends(std::deque<Send>& sends, Clock::time_point now) KINLUME_REQUIRES(m_Mutex);

    mutable Mutex m_Mutex;
    std::deque<Send> m_Unanswered[3] KINLUME_GUARDED_BY(m_Mutex);
    uint64_t m_Serial KINLUME_GUARDED_BY(m_Mutex) = 0;
    uint64_t m_Current KINLUME_GUARDED_BY(m_Mutex) = 0;  // 0: none waits
    ReplyKind m_CurrentKind KINLUME_GUARDED_BY(m_Mutex) = ReplyKind::Text;
    Clock::duration m_ReplyDelay KINLUME_GUARDED_BY(m_Mutex) = Clock::duration::zero();
};

}  // namespace kinlume
