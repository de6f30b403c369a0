// --retime: one output's samples, on a thread of their own. At every time of
// its grid (--mqtt-rate or --osc-rate) the sampler asks the retimer for the
// poses one frame period earlier, where they lie between two frames that
// have arrived (interpolated; predicted only when a datagram is late), and
// hands the frame made of them to its output. While the stream does not
// reach that time (the tracker stopped, or has not started) nothing is sent.
#pragma once

#include <kinlume/Retimer.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/bridge/RetimedFrames.h"
#include "tools/bridge/SampleGrid.h"

namespace kinlume::bridge {

class Sampler {
public:
    using Sink = std::function<void(tools::SharedFrame)>;

    // `predictionPeriods`: the retimer's bound, past which a sample is not taken.
    Sampler(const Retimer& retimer, const RecentFrames& frames, double predictionPeriods, double hz, Sink sink);
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    void Start();
    // Ends the thread; no sample reaches the sink afterwards.
    void Stop();

    // The frame for the grid time `gridNs`: the poses at one frame period
    // before it (the period of the time base once it fits 8 frames, kept
    // until the server restarts). Null before then, and while the
    // stream does not reach that time. The sampler's thread (a test may call
    // it without).
    tools::SharedFrame Take(int64_t gridNs);

    double Rate() const { return m_Hz; }
    // Samples that the thread woke too late for (SampleGrid).
    uint64_t Skipped() const;

private:
    void Run();

    const Retimer& m_Retimer;
    const RecentFrames& m_Frames;
    const double m_PredictionPeriods;
    const double m_Hz;
    const Sink m_Sink;
    // The sampler's thread.
    std::vector<RetimedPose> m_Poses;
    int64_t m_DelayNs = 0;      // one frame period, fixed until the time base starts over
    int64_t m_Epoch = -1;       // the time base's restarts when m_DelayNs was set

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    SampleGrid m_Grid;           // under m_Mutex
    bool m_Stop = false;
    std::thread m_Thread;
};

}  // namespace kinlume::bridge
