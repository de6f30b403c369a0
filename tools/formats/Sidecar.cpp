#include "tools/formats/Sidecar.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "tools/formats/FileSink.h"
#include "tools/formats/FrameAxes.h"
#include "tools/formats/FrameJson.h"

namespace kinlume::stream {

using nlohmann::json;

std::string SidecarPath(const std::string& csvPath) {
    size_t slash = csvPath.find_last_of('/');
    size_t dot = csvPath.find_last_of('.');
    bool extension = dot != std::string::npos && dot != 0 && (slash == std::string::npos || dot > slash + 1);
    return (extension ? csvPath.substr(0, dot) : csvPath) + ".json";
}

bool WriteSidecar(const std::string& path, const SidecarContent& c, std::string& error) {
    json document;
    document["server"] = c.server ? json(tools::ServerJson(*c.server)) : json(nullptr);
    document["models"] = json(tools::ModelsJson(c.models, c.axes));
    document["frame_rate_hz"] = c.frameRate ? json(*c.frameRate) : json(nullptr);
    document["measured_frame_rate_hz"] = c.measuredFrameRate ? json(*c.measuredFrameRate) : json(nullptr);
    document["frames"] = c.frames;
    document["euler_order"] = c.eulerOrder;
    document["arrival_source"] = c.arrivalSource;
    document["axes"] = tools::AxesName(c.axes.To());
    document["server_axes"] = tools::AxesName(c.axes.From());

    tools::FileSink file;
    if (!file.Open(path, error)) return false;
    file.Append(document.dump(2) + "\n");
    if (!file.Close()) {
        error = file.Error();
        return false;
    }
    return true;
}

}  // namespace kinlume::stream
