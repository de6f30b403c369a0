// The live status of a stream: what the frame handler saw, and its
// rendering as one line.
#pragma once

#include <cstdint>
#include <string>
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
    float latency = 0;            // milliseconds, as the server reports it
    bool stale = false;           // the stream has stopped: these are the last frame's figures
    bool recordingFailed = false; // a recording's write failed (reported above the status)
    int markerSets = 0, otherMarkers = 0, rigidBodies = 0, skeletons = 0, labeledMarkers = 0;
    std::vector<BodyStatus> bodies;  // the first few rigid bodies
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
