#include "retime/TimeBase.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kinlume::retime {
namespace {

constexpr size_t kCandidates = 4;       // frames in a row off the line before it moves
constexpr int kMinFreeFit = 8;          // frames a line needs for a slope of its own
constexpr double kMinSpanFrames = 8;    // ... spanning at least this many frame numbers
constexpr double kMinToleranceNs = 8e6; // off the line: farther than this, and than two periods
constexpr double kMinAgreementNs = 1e6; // the candidates agree within this, or a quarter period
constexpr double kMinOutlierNs = 50e3;  // never set aside an arrival closer than this to the line
constexpr int32_t kLateFrames = 64;     // a datagram this far behind the newest is late, not a restart
// 1.4826 * median absolute deviation estimates the standard deviation of normal noise.
constexpr double kMadToSigma = 1.4826;
constexpr double kOutlierSigmas = 4;

struct LineFit {
    double slope = 0;
    double intercept = 0;
    bool ok = false;
};

// The least-squares line through the points whose `keep` is true.
template <class Keep>
LineFit LeastSquares(const double* x, const double* y, int n, Keep keep) {
    double count = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < n; ++i) {
        if (!keep(i)) continue;
        count += 1;
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    LineFit fit;
    const double denominator = count * sxx - sx * sx;
    if (count < 2 || !(denominator > 0)) return fit;
    fit.slope = (count * sxy - sx * sy) / denominator;
    fit.intercept = (sy - fit.slope * sx) / count;
    fit.ok = std::isfinite(fit.slope) && std::isfinite(fit.intercept);
    return fit;
}

// A frame period between 1 us (1 MHz) and 60 s.
bool Plausible(double periodNs) { return periodNs >= 1e3 && periodNs <= 60e9; }

double Median(double* values, int n) {
    std::nth_element(values, values + n / 2, values + n);
    return values[n / 2];
}

}  // namespace

TimeBase::TimeBase(double windowNs, int capacity)
    : m_WindowNs(windowNs), m_Points(static_cast<size_t>(std::max(capacity, 2))), m_Scratch(3 * m_Points.size()) {
    m_Candidates.reserve(kCandidates);
}

void TimeBase::StartOver(int64_t firstFrame) {
    if (m_Line.periodNs > 0) m_PriorPeriodNs = m_Line.periodNs;
    m_Oldest = 0;
    m_Count = 0;
    m_FirstFrame = firstFrame;
    m_Candidates.clear();
}

void TimeBase::Push(const Point& point) {
    const int size = static_cast<int>(m_Points.size());
    if (m_Count == size) {
        m_Oldest = (m_Oldest + 1) % size;
        --m_Count;
    }
    m_Points[(m_Oldest + m_Count) % size] = point;
    ++m_Count;
    while (m_Count > 1 && static_cast<double>(point.arrival - m_Points[m_Oldest].arrival) > m_WindowNs) {
        m_Oldest = (m_Oldest + 1) % size;
        --m_Count;
    }
}

bool TimeBase::Established() const {
    if (m_Count < kMinFreeFit || !(m_Line.periodNs > 0)) return false;
    const Point& oldest = m_Points[m_Oldest];
    return static_cast<double>(m_NewestFrame - oldest.frame) >= kMinSpanFrames;
}

TimeBase::Verdict TimeBase::Add(int32_t iFrame, int64_t arrivalNs, int64_t& frame) {
    if (!m_Started) {
        m_Started = true;
        frame = iFrame;
        m_NewestRaw = iFrame;
        m_NewestFrame = frame;
        StartOver(frame);
        Push({frame, arrivalNs});
        Fit();
        return Verdict::Accepted;
    }
    // Wrapping arithmetic: the step from the newest frame, whichever way.
    const auto delta = static_cast<int32_t>(static_cast<uint32_t>(iFrame) - static_cast<uint32_t>(m_NewestRaw));
    frame = m_NewestFrame + delta;
    if (delta == 0) return Verdict::Stale;
    const double period = m_Line.periodNs;
    const double tolerance = std::max(kMinToleranceNs, 2 * period);
    auto offLine = [&](const Point& p) { return static_cast<double>(p.arrival) - m_Line.TimeOf(p.frame); };

    Verdict verdict = Verdict::Accepted;
    if (delta < 0) {
        // A datagram overtaken by d others arrives at least d periods after its time.
        if (period > 0 && -delta <= kLateFrames &&
            std::abs(offLine({frame, arrivalNs})) <= tolerance - delta * period) {
            return Verdict::Stale;
        }
        ++m_Restarts;
        StartOver(frame);
        verdict = Verdict::Restarted;
    } else if (static_cast<double>(arrivalNs - m_Points[(m_Oldest + m_Count - 1) % m_Points.size()].arrival) >
               m_WindowNs) {
        // Silent for longer than the window: nothing of the old line is left to test the frame against.
        ++m_Reanchors;
        StartOver(frame);
        verdict = Verdict::Reanchored;
    } else if (Established()) {
        if (std::abs(offLine({frame, arrivalNs})) > tolerance) {
            m_Candidates.push_back({frame, arrivalNs});
            if (m_Candidates.size() == kCandidates) {
                double low = offLine(m_Candidates[0]);
                double high = low;
                for (const Point& c : m_Candidates) {
                    low = std::min(low, offLine(c));
                    high = std::max(high, offLine(c));
                }
                if (high - low <= std::max(kMinAgreementNs, period / 4)) {
                    // The line has moved: it goes on through these frames alone.
                    Point moved[kCandidates] = {};
                    std::copy(m_Candidates.begin(), m_Candidates.end(), moved);
                    ++m_Reanchors;
                    StartOver(moved[0].frame);
                    for (size_t i = 0; i + 1 < kCandidates; ++i) Push(moved[i]);
                    verdict = Verdict::Reanchored;
                } else {
                    // A burst after a stall: they spread like the frames' numbers. Slide on.
                    m_Candidates.erase(m_Candidates.begin());
                }
            }
        } else {
            m_Candidates.clear();
        }
    }
    m_NewestRaw = iFrame;
    m_NewestFrame = frame;
    Push({frame, arrivalNs});
    Fit();
    return verdict;
}

void TimeBase::Fit() {
    const int size = static_cast<int>(m_Points.size());
    const int n = m_Count;
    const Point& newest = m_Points[(m_Oldest + n - 1) % size];
    // Relative to the newest point: small numbers, exact in a double.
    double* x = m_Scratch.data();
    double* y = x + size;
    double* r = y + size;
    for (int i = 0; i < n; ++i) {
        const Point& p = m_Points[(m_Oldest + i) % size];
        x[i] = static_cast<double>(p.frame - newest.frame);
        y[i] = static_cast<double>(p.arrival - newest.arrival);
    }
    TimeLine line;
    line.frame = newest.frame;
    line.timeNs = newest.arrival;
    LineFit fit;
    // Arrivals farther than this from the line are outliers; none while the
    // line has no slope of its own.
    double limit = std::numeric_limits<double>::infinity();
    if (n >= kMinFreeFit && -x[0] >= kMinSpanFrames) {
        const LineFit first = LeastSquares(x, y, n, [](int) { return true; });
        if (first.ok) {
            for (int i = 0; i < n; ++i) r[i] = std::abs(y[i] - (first.intercept + first.slope * x[i]));
            limit = std::max(kOutlierSigmas * kMadToSigma * Median(r, n), kMinOutlierNs);
            fit = LeastSquares(x, y, n, [&](int i) { return std::abs(y[i] - (first.intercept + first.slope * x[i])) <= limit; });
        }
        if (fit.ok && !Plausible(fit.slope)) fit.ok = false;
        if (!fit.ok) limit = std::numeric_limits<double>::infinity();
    }
    if (!fit.ok && m_PriorPeriodNs > 0) {
        // Too few frames for a slope: the last line's, through the median offset.
        fit.slope = m_PriorPeriodNs;
        for (int i = 0; i < n; ++i) r[i] = y[i] - fit.slope * x[i];
        fit.intercept = Median(r, n);
        fit.ok = true;
    }
    if (!fit.ok && n >= 2) {
        fit = LeastSquares(x, y, n, [](int) { return true; });
        if (fit.ok && !Plausible(fit.slope)) fit.ok = false;
    }
    line.fitted = 1;
    if (fit.ok) {
        double squares = 0;
        int kept = 0;
        for (int i = 0; i < n; ++i) {
            const double residual = y[i] - (fit.intercept + fit.slope * x[i]);
            if (std::abs(residual) > limit) continue;
            squares += residual * residual;
            ++kept;
        }
        line.periodNs = fit.slope;
        line.timeNs = newest.arrival + std::llround(fit.intercept);
        line.residualNs = std::sqrt(squares / std::max(kept, 1));
        line.fitted = kept;
    }
    m_Line = line;
}

}  // namespace kinlume::retime
