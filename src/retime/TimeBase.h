// The retimer's time base: a line through recent (frame number, arrival)
// pairs that places every frame at a time of the host's monotonic clock
// without the jitter of its arrival.
//
// Least squares with outliers set aside (arrivals more than four robust
// standard deviations, from the median absolute residual, off the first
// line), over the arrivals of a sliding window, so that the line follows a
// drift of the server's clock. The line starts over:
//  - when the frame numbers go back (a server restart): Verdict::Restarted;
//  - when four frames in a row arrive far from it and agree among themselves
//    on where the line now is (a paused server, or a gap after which the
//    numbers no longer fit): Verdict::Reanchored, the line then goes through
//    those four.
// A frame number seen before, or a late datagram a little behind the newest
// frame, changes nothing (Verdict::Stale). While a new line has too few
// frames to give a slope of its own, it keeps the period that the last one
// had.
//
// Used by one thread only (the retimer's feeding thread); allocates only in
// its constructor.
#pragma once

#include <cstdint>
#include <vector>

namespace kinlume::retime {

struct TimeLine {
    int64_t frame = 0;      // a frame number on the line (the newest frame's, unwrapped)
    int64_t timeNs = 0;     // its time
    double periodNs = 0;    // one frame period; 0 while unknown
    double residualNs = 0;  // RMS residual of the frames fitted
    int32_t fitted = 0;     // frames fitted, outliers not counted

    // The time of an (unwrapped) frame number; needs a period.
    double TimeOf(int64_t f) const { return static_cast<double>(timeNs) + periodNs * static_cast<double>(f - frame); }
    // The frame position at t (a frame number with a fraction); needs a period.
    double FrameAt(int64_t t) const {
        return static_cast<double>(frame) + static_cast<double>(t - timeNs) / periodNs;
    }
};

class TimeBase {
public:
    enum class Verdict { Accepted, Stale, Reanchored, Restarted };

    // windowNs: the arrivals fitted; capacity: at most this many of them.
    TimeBase(double windowNs, int capacity);

    // A frame numbered iFrame (as received) arrived at arrivalNs. `frame`
    // receives its unwrapped number: frame numbers are 32-bit and may wrap,
    // the line's are not.
    Verdict Add(int32_t iFrame, int64_t arrivalNs, int64_t& frame);

    const TimeLine& Line() const { return m_Line; }
    // The first frame on the current line: frames before it are not on it.
    int64_t FirstFrame() const { return m_FirstFrame; }
    int32_t NewestRaw() const { return m_NewestRaw; }
    int32_t Reanchors() const { return m_Reanchors; }
    int32_t Restarts() const { return m_Restarts; }

private:
    struct Point {
        int64_t frame;
        int64_t arrival;
    };

    void StartOver(int64_t firstFrame);
    void Push(const Point& point);
    void Fit();
    // Whether the line has a slope of its own, so that a frame far off it means something.
    bool Established() const;

    double m_WindowNs;
    std::vector<Point> m_Points;  // a ring of m_Points.size() entries
    int m_Oldest = 0;
    int m_Count = 0;
    std::vector<double> m_Scratch;  // residuals, for the median
    std::vector<Point> m_Candidates;  // frames in a row far off the line
    bool m_Started = false;
    int32_t m_NewestRaw = 0;
    int64_t m_NewestFrame = 0;
    int64_t m_FirstFrame = 0;
    double m_PriorPeriodNs = 0;  // the period of the last line that had one
    TimeLine m_Line;
    int32_t m_Reanchors = 0;
    int32_t m_Restarts = 0;
};

}  // namespace kinlume::retime
