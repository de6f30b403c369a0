// The live status of a stream: what the frame handler saw, and its
// rendering as one line.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace kinlume::stream {

struct BodyStatus {
    int32_t id = 0;
    std::string name;            // from the model definitions, "" when unknown
    float x = 0, y = 0, z = 0;
    float euler[3] = {0, 0, 0};  // degrees
};

struct StreamStatus {
    uint64_t frames = 0;          // frames received
    uint64_t missed = 0;          // gaps in the frame numbers
    int32_t lastFrame = 0;
    int64_t lastArrivalNs = 0;    // the last frame's arrival on the monotonic clock
    float latency = 0;            // milliseconds, as the server reports it
    bool stale = false;           // the stream has stopped: these are the last frame's figures
    bool recordingFailed = false; // a recording's write failed (reported above the status)
    int markerSets = 0, otherMarkers = 0, rigidBodies = 0, skeletons = 0, labeledMarkers = 0;
    std::vector<BodyStatus> bodies;  // the first few rigid bodies
    std::string axes;                // the convention of their positions, shown beside them
};

// The frame rate of the status: frames counted over the span of their own
// arrival times, across the statuses of about the last second. Measured
// between the times of the status instead, a quarter second's window of a
// 120 Hz stream holds 30 or 31 frames, which shows as 120 or 124 fps.
class RateWindow {
public:
    static constexpr int64_t WINDOW_NS = 1'000'000'000;

    // At every status: the frames so far and the last one's arrival (ns).
    void Add(uint64_t frames, int64_t lastArrivalNs);
    // Frames per second at `nowNs` (the monotonic clock), 0 while fewer than
    // two frames lie in the window or none came in the last window.
    double Rate(int64_t nowNs) const;

private:
    std::deque<std::pair<uint64_t, int64_t>> m_Samples;  // (frames, last arrival), oldest first
};

// Counts a frame number into frames and missed: a number more than one past
// the last counts the numbers in between as missed; a number at or below the
// last (a restarted server or a replay) starts counting afresh.
void CountFrame(StreamStatus& status, int32_t frame);

// "  119.8 fps | latency 4.12 ms | missed 0 | sets 3  other 4  bodies 3  skeletons 1  labeled 16 | #1 ..."
// cut to `width` characters when width > 0.
std::string FormatStatus(const StreamStatus& status, double fps, const std::string& eulerOrder, int width);

// The status as a table for a terminal of width x height characters: a
// header line with the rate, latency, missed frames and counts, a column
// header, then one row per rigid body (name, position, Euler angles); rows
// that do not fit the height are summarised in a last line. No line is
// wider than `width`. A stale status or a failed recording is marked at the
// start of the first line.
std::vector<std::string> FormatStatusTable(const StreamStatus& status, double fps, const std::string& eulerOrder, int width,
                                           int height);

}  // namespace kinlume::stream
