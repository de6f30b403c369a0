// The axes of the tools' outputs: the names of the conventions, as the
// options and the outputs write them, and a frame in an output's axes,
// converted by the library's AxisConversion.
//
// Outputs share one read-only copy of every frame (SharedFrame); an output
// whose axes are not the server's converts it on its own thread, into a copy
// of its own whose storage it keeps from frame to frame.
#pragma once

#include <kinlume/Axes.h>

#include <optional>
#include <string_view>

#include "tools/formats/FrameSnapshot.h"

namespace kinlume::tools {

// "y_up_right_handed", "z_up_right_handed", "y_up_left_handed" or
// "z_up_left_handed" (the words of the Python package's kinlume.Axes).
const char* AxesName(Axes axes);
std::optional<Axes> AxesFromName(std::string_view name);

// In place: every position and orientation of the frame (rigid bodies and
// skeleton segments with their markers, marker sets, labeled and other
// markers). IDs, sizes and errors stay as they are.
void ConvertFrame(FrameSnapshot& frame, const AxisConversion& axes);

class FrameInAxes {
public:
    explicit FrameInAxes(const AxisConversion& axes) : m_Axes(axes) {}

    const AxisConversion& Conversion() const { return m_Axes; }
    // The convention of the frames handed out.
    Axes Convention() const { return m_Axes.To(); }

    // `frame` itself when the conversion changes nothing, else the converted
    // copy, valid until the next call.
    const FrameSnapshot& operator()(const FrameSnapshot& frame);

private:
    AxisConversion m_Axes;
    FrameSnapshot m_Copy;
};

}  // namespace kinlume::tools
