#include "tools/bridge/Sampler.h"

#include <chrono>
#include <cmath>

namespace kinlume::bridge {

namespace {

// PoseAt and FrameAt answer under the retimer's lock each: a frame fed
// between them would move the time base under the poses. Tried again then.
constexpr int kAttempts = 4;
// Frames on the time base's line before its period sets the delay.
constexpr int32_t kSettledFrames = 8;

int64_t UtcNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Sampler::Sampler(const Retimer& retimer, const RecentFrames& frames, double predictionPeriods, double hz, Sink sink)
    : m_Retimer(retimer), m_Frames(frames), m_PredictionPeriods(predictionPeriods), m_Hz(hz), m_Sink(std::move(sink)), m_Grid(hz) {}

Sampler::~Sampler() { Stop(); }

void Sampler::Start() { m_Thread = std::thread([this] { Run(); }); }

void Sampler::Stop() {
    {
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    m_Changed.notify_all();
    if (m_Thread.joinable()) m_Thread.join();
}

uint64_t Sampler::Skipped() const {
    std::lock_guard lock(m_Mutex);
    return m_Grid.Skipped();
}

tools::SharedFrame Sampler::Take(int64_t gridNs) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const RetimerClock before = m_Retimer.Clock();
        if (!(before.periodNs > 0)) return nullptr;
        // The period of a line through a few frames only may be far off (two
        // that came in one burst): the delay waits for a line through several.
        // It changes only with a server's restart (another rate, perhaps), so
        // that the samples' times stay on their grid; a re-anchored line has
        // the period it had.
        const int64_t epoch = before.restarts;
        if ((epoch != m_Epoch || m_DelayNs <= 0) && before.fittedFrames >= kSettledFrames) {
            m_DelayNs = std::llround(before.periodNs);
            m_Epoch = epoch;
        }
        if (m_DelayNs <= 0) return nullptr;
        const int64_t t = gridNs - m_DelayNs;
        m_Poses.resize(static_cast<size_t>(before.bodies));
        const int bodies = m_Retimer.PoseAt(t, m_Poses);
        const double position = m_Retimer.FrameAt(t);
        if (m_Retimer.Clock().frames != before.frames || bodies != before.bodies) continue;
        // Beyond the prediction bound the poses would only be held: the stream has stopped.
        if (position > before.newestFrame + m_PredictionPeriods) return nullptr;
        tools::SharedFrame base = m_Frames.AtOrBefore(position);
        if (!base) return nullptr;
        tools::SnapshotSample sample;
        sample.monotonicNs = t;
        sample.frame = position;
        // On the clock of the frame's own arrival where it has one, so that the two compare.
        sample.utcNs = base->arrivalKnown ? base->arrivalUtcNs + (t - base->arrivalMonotonicNs) : UtcNow() - (Retimer::Now() - t);
        return std::make_shared<const tools::FrameSnapshot>(Retimed(*base, m_Poses, sample));
    }
    return nullptr;
}

void Sampler::Run() {
    std::unique_lock lock(m_Mutex);
    while (!m_Stop) {
        const int64_t now = Retimer::Now();
        while (auto t = m_Grid.Next(now)) {
            lock.unlock();
            if (tools::SharedFrame frame = Take(*t)) m_Sink(std::move(frame));
            lock.lock();
            if (m_Stop) return;
        }
        // Retimer::Now is the steady clock's count.
        const std::chrono::steady_clock::time_point due{std::chrono::nanoseconds(m_Grid.Due(now))};
        m_Changed.wait_until(lock, due, [&] { return m_Stop; });
    }
}

}  // namespace kinlume::bridge
