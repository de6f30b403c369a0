#include "core/RequestTracker.h"

#include <algorithm>

namespace kinlume {

namespace {
// A server that never answers must not make the lists grow without bound.
constexpr size_t kMaxUnanswered = 64;

size_t Index(ReplyKind kind) { return static_cast<size_t>(kind); }
}  // namespace

void RequestTracker::Begin(ReplyKind kind) {
    MutexLock lock(m_Mutex);
    // The increment comes first, so the first request is 1 and 0 stays free to mean that none
    // waits.
    m_Current = ++m_Serial;
    m_CurrentKind = kind;
}

void RequestTracker::Sent(int timeoutMs) {
    MutexLock lock(m_Mutex);
    if (m_Current == 0) return;
    std::deque<Send>& sends = m_Unanswered[Index(m_CurrentKind)];
    const Clock::time_point now = Clock::now();
    Forget(sends, now);
    if (sends.size() >= kMaxUnanswered) sends.pop_front();
    const Clock::duration remembered =
        std::min<Clock::duration>(std::max<Clock::duration>(2 * std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                                            4 * m_ReplyDelay),
                                  kHorizon);
    sends.push_back(Send{m_Current, now, now + remembered});
}

void RequestTracker::End() {
    MutexLock lock(m_Mutex);
    m_Current = 0;
}

bool RequestTracker::Claim(ReplyKind kind) {
    MutexLock lock(m_Mutex);
    std::deque<Send>& sends = m_Unanswered[Index(kind)];
    Forget(sends, Clock::now());
    if (sends.empty()) return m_Current != 0;
    const Send answered = sends.front();
    sends.pop_front();
    if (answered.request != m_Current || m_Current == 0) return false;
    m_ReplyDelay = Clock::now() - answered.at;
    return true;
}

bool RequestTracker::Expecting(ReplyKind kind) {
    MutexLock lock(m_Mutex);
    std::deque<Send>& sends = m_Unanswered[Index(kind)];
    Forget(sends, Clock::now());
    return !sends.empty() || (m_Current != 0 && m_CurrentKind == kind);
}

bool RequestTracker::Waiting(ReplyKind kind) const {
    MutexLock lock(m_Mutex);
    return m_Current != 0 && m_CurrentKind == kind;
}

void RequestTracker::Forget(std::deque<Send>& sends, Clock::time_point now) {
    std::erase_if(sends, [now](const Send& send) { return now >= send.forgetAt; });
}

}  // namespace kinlume
