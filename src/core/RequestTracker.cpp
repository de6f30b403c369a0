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
    m_Current = ++m_Serial;
    m_CurrentKind = kind;
}

void RequestTracker::Sent(int timeoutMs, Clock::time_point now) {
    MutexLock lock(m_Mutex);
    if (m_Current == 0) return;
    std::deque<Send>& sends = m_Unanswered[Index(m_CurrentKind)];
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

bool RequestTracker::Claim(ReplyKind kind, Clock::time_point now) {
    MutexLock lock(m_Mutex);
    std::deque<Send>& sends = m_Unanswered[Index(kind)];
    Forget(sends, now);
    if (sends.empty()) return m_Current != 0;
    DropLostSends(sends, now);
    const Send answered = sends.front();
    sends.pop_front();
    if (answered.request != m_Current || m_Current == 0) return false;
    m_ReplyDelay = now - answered.at;
    return true;
}

void RequestTracker::ReplyTimeMeasured(Clock::duration delay) {
    MutexLock lock(m_Mutex);
    if (delay > Clock::duration::zero()) m_ReplyDelay = delay;
}

void RequestTracker::DropLostSends(std::deque<Send>& sends, Clock::time_point now) {
    // Nothing measured yet: nothing says what prompt is, and the order rules.
    if (m_Current == 0 || m_ReplyDelay <= Clock::duration::zero()) return;
    const Clock::duration window = 2 * m_ReplyDelay + kReplySlack;
    const uint64_t current = m_Current;
    const auto prompt = std::find_if(sends.begin(), sends.end(), [&](const Send& send) {
        return send.request == current && now - send.at <= window;
    });
    if (prompt == sends.end()) return;
    // Only sends of older requests that no reply of the usual time can answer any more.
    auto lost = sends.begin();
    while (lost != prompt && lost->request != current && now - lost->at > window) ++lost;
    sends.erase(sends.begin(), lost);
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
