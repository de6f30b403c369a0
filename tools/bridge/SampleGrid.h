// --retime: when the samples are taken. Every period from the first sample,
// on the host's monotonic clock: sample k is at start + k / hz exactly (to
// the nanosecond, without a drift of rounded periods). A sampler that wakes
// late takes the samples it missed, as long as they are at most CATCH_UP
// behind; older ones are skipped and counted.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace kinlume::bridge {

class SampleGrid {
public:
    static constexpr int64_t CATCH_UP_NS = std::chrono::nanoseconds(std::chrono::milliseconds(200)).count();

    explicit SampleGrid(double hz);

    // The next sample due at `nowNs` (the first call starts the grid there),
    // or nothing before its time.
    std::optional<int64_t> Next(int64_t nowNs);
    // When the next sample is due; `fallbackNs` before the grid started.
    int64_t Due(int64_t fallbackNs) const { return m_Started ? Time(m_Next) : fallbackNs; }
    uint64_t Skipped() const { return m_Skipped; }

private:
    int64_t Time(int64_t k) const;

    double m_Hz;
    bool m_Started = false;
    int64_t m_Start = 0;
    int64_t m_Next = 0;
    uint64_t m_Skipped = 0;
};

}  // namespace kinlume::bridge
