#include "tools/stream/StatusLine.h"

#include <cstdio>

namespace kinlume::stream {

void CountFrame(StreamStatus& status, int32_t frame) {
    if (status.frames > 0 && frame > status.lastFrame) status.missed += static_cast<uint64_t>(frame - status.lastFrame - 1);
    status.frames += 1;
    status.lastFrame = frame;
}

std::string FormatStatus(const StreamStatus& s, double fps, const std::string& eulerOrder, int width) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%7.1f fps | frame %d | latency %.2f | missed %llu | sets %d  other %d  bodies %d  skeletons %d  labeled %d",
                  fps, s.lastFrame, static_cast<double>(s.latency), static_cast<unsigned long long>(s.missed),
                  s.markerSets, s.otherMarkers, s.rigidBodies, s.skeletons, s.labeledMarkers);
    std::string line = text;
    if (!s.bodies.empty()) line += " | " + eulerOrder + " deg";
    for (const auto& b : s.bodies) {
        std::snprintf(text, sizeof text, " | #%d (%.3f, %.3f, %.3f) [%.1f, %.1f, %.1f]", b.id, static_cast<double>(b.x),
                      static_cast<double>(b.y), static_cast<double>(b.z), static_cast<double>(b.euler[0]),
                      static_cast<double>(b.euler[1]), static_cast<double>(b.euler[2]));
        line += text;
        if (width > 0 && static_cast<int>(line.size()) > width) break;
    }
    if (width > 0 && static_cast<int>(line.size()) > width) line.resize(static_cast<size_t>(width));
    return line;
}

}  // namespace kinlume::stream
