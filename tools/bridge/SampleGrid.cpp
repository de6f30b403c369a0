#include "tools/bridge/SampleGrid.h"

#include <cmath>

namespace kinlume::bridge {

SampleGrid::SampleGrid(double hz) : m_Hz(hz) {}

int64_t SampleGrid::Time(int64_t k) const { return m_Start + std::llround(static_cast<double>(k) * 1e9 / m_Hz); }

std::optional<int64_t> SampleGrid::Next(int64_t nowNs) {
    if (!m_Started) {
        m_Started = true;
        m_Start = nowNs;
        m_Next = 0;
    }
    if (Time(m_Next) > nowNs) return std::nullopt;
    if (nowNs - Time(m_Next) > CATCH_UP_NS) {
        // The first sample that is not too old.
        int64_t k = static_cast<int64_t>(std::ceil(static_cast<double>(nowNs - CATCH_UP_NS - m_Start) * m_Hz / 1e9));
        while (nowNs - Time(k) > CATCH_UP_NS) ++k;
        while (k > m_Next + 1 && nowNs - Time(k - 1) <= CATCH_UP_NS) --k;
        m_Skipped += static_cast<uint64_t>(k - m_Next);
        m_Next = k;
    }
    return Time(m_Next++);
}

}  // namespace kinlume::bridge
