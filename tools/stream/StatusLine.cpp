#include "tools/stream/StatusLine.h"

#include <algorithm>
#include <cstdio>

namespace kinlume::stream {

namespace {

// A body without a name from the model definitions shows as "#ID". Built by
// appending: g++ 12 warns (-Wrestrict) on "literal" + string at -O2.
std::string DisplayName(const BodyStatus& body) {
    if (!body.name.empty()) return body.name;
    std::string name = "#";
    name += std::to_string(body.id);
    return name;
}

// "[stale] [recording failed] " as they apply.
std::string Marks(const StreamStatus& s) {
    std::string marks;
    if (s.stale) marks += "[stale] ";
    if (s.recordingFailed) marks += "[recording failed] ";
    return marks;
}

}  // namespace

void RateWindow::Add(uint64_t frames, int64_t lastArrivalNs) {
    if (frames == 0) return;  // no arrival to measure from yet
    // A restarted count (another run's status) starts afresh.
    if (!m_Samples.empty() && (frames < m_Samples.back().first || lastArrivalNs < m_Samples.back().second)) m_Samples.clear();
    m_Samples.emplace_back(frames, lastArrivalNs);
    // Keep the newest sample at least a window before the last: its arrival is the span's start.
    while (m_Samples.size() > 2 && lastArrivalNs - m_Samples[1].second >= WINDOW_NS) m_Samples.pop_front();
}

double RateWindow::Rate(int64_t nowNs) const {
    if (m_Samples.size() < 2) return 0;
    const auto& [firstFrames, firstArrival] = m_Samples.front();
    const auto& [lastFrames, lastArrival] = m_Samples.back();
    if (lastFrames == firstFrames || lastArrival <= firstArrival || nowNs - lastArrival > WINDOW_NS) return 0;
    return static_cast<double>(lastFrames - firstFrames) * 1e9 / static_cast<double>(lastArrival - firstArrival);
}

void CountFrame(StreamStatus& status, int32_t frame) {
    // After 10, frame 13 adds 2 and frame 5 adds nothing. The test on `frames` keeps the initial
    // lastFrame of 0 from making a gap before the first frame.
    if (status.frames > 0 && frame > status.lastFrame) status.missed += static_cast<uint64_t>(frame - status.lastFrame - 1);
    status.frames += 1;
    status.lastFrame = frame;
}

std::string FormatStatus(const StreamStatus& s, double fps, const std::string& eulerOrder, int width) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%7.1f fps | frame %d | latency %.2f ms | missed %llu | sets %d  other %d  bodies %d  skeletons %d  labeled %d",
                  fps, s.lastFrame, static_cast<double>(s.latency), static_cast<unsigned long long>(s.missed),
                  s.markerSets, s.otherMarkers, s.rigidBodies, s.skeletons, s.labeledMarkers);
    std::string line = Marks(s) + text;
    if (!s.bodies.empty()) {
        line.append(" | ").append(eulerOrder).append(" deg");
        if (!s.axes.empty()) line.append(", ").append(s.axes);
    }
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

namespace kinlume::stream {

std::vector<std::string> FormatStatusTable(const StreamStatus& s, double fps, const std::string& eulerOrder, int width,
                                           int height) {
    auto fit = [&](std::string line) {
        if (width > 0 && static_cast<int>(line.size()) > width) line.resize(static_cast<size_t>(width));
        return line;
    };
    std::vector<std::string> lines;
    char text[256];
    std::snprintf(text, sizeof text, "%.1f fps  latency %.2f ms  missed %llu  frame %d  | bodies %d  skeletons %d  sets %d  labeled %d  other %d",
                  fps, static_cast<double>(s.latency), static_cast<unsigned long long>(s.missed), s.lastFrame, s.rigidBodies,
                  s.skeletons, s.markerSets, s.labeledMarkers, s.otherMarkers);
    lines.push_back(fit(Marks(s) + text));
    if (s.bodies.empty()) return lines;
    // Name column: as wide as the longest name, within what leaves room for the numbers.
    constexpr int kNumbers = 3 * 8 + 3 * 7 + 2;
    size_t nameWidth = 4;
    for (const auto& b : s.bodies) nameWidth = std::max(nameWidth, DisplayName(b).size());
    if (width > 0) nameWidth = std::min(nameWidth, static_cast<size_t>(std::max(4, width - kNumbers)));
    std::string axes = eulerOrder.size() >= 3 ? eulerOrder.substr(0, 3) : "XYZ";
    std::snprintf(text, sizeof text, "%-*s %7s %7s %7s  %6s %6s %6s", static_cast<int>(nameWidth), "body", "x m", "y m", "z m",
                  (std::string(1, axes[0]) + " deg").c_str(), (std::string(1, axes[1]) + " deg").c_str(),
                  (std::string(1, axes[2]) + " deg").c_str());
    std::string header(text);
    if (!s.axes.empty()) header.append("  ").append(s.axes);
    lines.push_back(fit(header));
    const int room = height > 0 ? std::max(1, height - 3) : static_cast<int>(s.bodies.size());
    const bool all = static_cast<int>(s.bodies.size()) <= room && s.rigidBodies <= static_cast<int>(s.bodies.size());
    const int shown = all ? static_cast<int>(s.bodies.size()) : std::min(static_cast<int>(s.bodies.size()), room - 1);
    for (int i = 0; i < shown; ++i) {
        const auto& b = s.bodies[static_cast<size_t>(i)];
        std::string name = DisplayName(b);
        if (name.size() > nameWidth) name.resize(nameWidth);
        std::snprintf(text, sizeof text, "%-*s %7.3f %7.3f %7.3f  %6.1f %6.1f %6.1f", static_cast<int>(nameWidth), name.c_str(),
                      static_cast<double>(b.x), static_cast<double>(b.y), static_cast<double>(b.z), static_cast<double>(b.euler[0]),
                      static_cast<double>(b.euler[1]), static_cast<double>(b.euler[2]));
        lines.push_back(fit(text));
    }
    if (!all) lines.push_back(fit("... and " + std::to_string(std::max(0, s.rigidBodies - shown)) + " more rigid bodies"));
    return lines;
}

}  // namespace kinlume::stream
