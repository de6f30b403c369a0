#include "tools/cli/AxesOptions.h"

#include <CLI/CLI.hpp>

#include "tools/formats/FrameAxes.h"

namespace kinlume::tools {

void AddAxesOptions(CLI::App& app, AxesOptions& o, const std::string& kept) {
    const std::string group = "Coordinates";
    app.add_option_function<std::string>(
           "--up", [&o](const std::string& up) { o.up = CLI::detail::to_lower(up) == "z" ? UpAxis::Z : UpAxis::Y; },
           "the server's up axis; its axes are right-handed")
        ->check(CLI::IsMember({"y", "z"}, CLI::ignore_case))
        ->option_text("y|z (default y)")
        ->group(group);
    std::vector<std::string> names;
    for (Axes axes : {Axes::YUpRightHanded, Axes::ZUpRightHanded, Axes::YUpLeftHanded, Axes::ZUpLeftHanded})
        names.push_back(AxesName(axes));
    app.add_option_function<std::string>(
           "--axes", [&o](const std::string& name) { o.axes = AxesFromName(name); },
           kept + " in these axes instead of the server's: " + names[0] + " (+X left, +Y up, +Z forward), " + names[1] +
               " (ROS: +X forward, +Y left, +Z up), " + names[2] + " (Unity) or " + names[3] + " (Unreal Engine)")
        ->check(CLI::IsMember(names))
        ->option_text("AXES")
        ->group(group);
}

}  // namespace kinlume::tools
