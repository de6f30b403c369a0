#include "tools/bridge/RateLimit.h"

#include <algorithm>
#include <cmath>

namespace kinlume::bridge {

RateLimit::RateLimit(double hz) : m_PeriodNs(hz > 0 ? std::max<int64_t>(1, std::llround(1e9 / hz)) : 0) {}

bool RateLimit::Admit(int64_t arrivalNs) {
    if (m_PeriodNs == 0) return true;
    if (m_Started && arrivalNs < m_NextNs) return false;
    m_NextNs = m_Started ? std::max(m_NextNs + m_PeriodNs, arrivalNs + m_PeriodNs / 2) : arrivalNs + m_PeriodNs;
    m_Started = true;
    return true;
}

}  // namespace kinlume::bridge
