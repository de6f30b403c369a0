#include "tools/formats/FrameAxes.h"

namespace kinlume::tools {

namespace {

constexpr const char* kNames[] = {"y_up_right_handed", "z_up_right_handed", "y_up_left_handed", "z_up_left_handed"};

void Convert(SnapshotMarker& m, const AxisConversion& axes) { axes.Position(m.x, m.y, m.z); }

void Convert(std::vector<SnapshotMarker>& markers, const AxisConversion& axes) {
    for (SnapshotMarker& m : markers) Convert(m, axes);
}

}  // namespace

const char* AxesName(Axes axes) {
    const auto index = static_cast<size_t>(axes);
    return index < std::size(kNames) ? kNames[index] : kNames[0];
}

std::optional<Axes> AxesFromName(std::string_view name) {
    for (size_t k = 0; k < std::size(kNames); ++k)
        if (name == kNames[k]) return static_cast<Axes>(k);
    return std::nullopt;
}

void ConvertFrame(FrameSnapshot& f, const AxisConversion& axes) {
    for (SnapshotBody& b : f.bodies) {
        axes.Position(b.x, b.y, b.z);
        axes.Orientation(b.qx, b.qy, b.qz, b.qw);
        Convert(b.markers, axes);
    }
    for (SnapshotSet& set : f.sets) Convert(set.markers, axes);
    Convert(f.labeled, axes);
    Convert(f.others, axes);
}

const FrameSnapshot& FrameInAxes::operator()(const FrameSnapshot& frame) {
    if (m_Axes.IsIdentity()) return frame;
    // Assignment keeps the copy's storage where it is large enough.
    m_Copy = frame;
    ConvertFrame(m_Copy, m_Axes);
    return m_Copy;
}

}  // namespace kinlume::tools
