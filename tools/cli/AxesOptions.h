// --up and --axes, for the tools that carry a server's frames to outputs:
// the server's up axis (Y for the simulator and most servers), and the axes
// of the outputs that keep the server's unless asked for others. Outputs
// whose destination has axes of its own (Foxglove's Z-up world, C3D) are
// converted to those whatever --axes says.
#pragma once

#include <kinlume/Axes.h>

#include <optional>
#include <string>

#include "tools/cli/CliFwd.h"

namespace kinlume::tools {

struct AxesOptions {
    UpAxis up = UpAxis::Y;     // --up
    std::optional<Axes> axes;  // --axes

    Axes Server() const { return ServerAxes(up); }
    // For an output that keeps the server's axes unless --axes names others.
    AxisConversion Kept() const { return AxisConversion(Server(), axes.value_or(Server())); }
    // For an output whose destination has axes of its own.
    AxisConversion To(Axes destination) const { return AxisConversion(Server(), destination); }
};

// Adds --up and --axes in the group "Coordinates"; `kept` names the outputs
// that --axes changes ("CSV and --json").
void AddAxesOptions(CLI::App& app, AxesOptions& options, const std::string& kept);

}  // namespace kinlume::tools
