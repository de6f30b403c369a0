#include "tools/stream/Sidecar.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "tools/common/FileSink.h"
#include "tools/common/Sanitize.h"

namespace kinlume::stream {

namespace {

using nlohmann::json;

std::string Text(const std::string& name) {
    size_t end = name.find_last_not_of(' ');
    return end == std::string::npos ? "" : tools::Sanitize(std::string_view(name).substr(0, end + 1));
}

json Body(const KinlumeML::RigidBody& b) {
    return {{"name", Text(b.Name)}, {"id", b.ID}, {"parent_id", b.parentID}, {"offset_m", {b.offsetx, b.offsety, b.offsetz}}};
}

}  // namespace

std::string SidecarPath(const std::string& csvPath) {
    size_t slash = csvPath.find_last_of('/');
    size_t dot = csvPath.find_last_of('.');
    // A dot counts as an extension only inside the last path component and not at its start:
    // "a.b/run" becomes "a.b/run.json" and "d/.run" becomes "d/.run.json".
    bool extension = dot != std::string::npos && dot != 0 && (slash == std::string::npos || dot > slash + 1);
    return (extension ? csvPath.substr(0, dot) : csvPath) + ".json";
}

bool WriteSidecar(const std::string& path, const SidecarContent& c, std::string& error) {
    json document;
    if (c.server) {
        const auto& s = *c.server;
        const auto& a = s.HostComputerAddress;
        document["server"] = {{"application", Text(s.HostApp)},
                              {"application_version", s.HostAppVersion},
                              {"protocol_version", s.KinlumeVersion},
                              {"host_name", Text(s.HostComputerName)},
                              {"address", std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
                                              std::to_string(a[3])}};
    } else {
        document["server"] = nullptr;
    }
    json models = json::array();
    for (const auto& model : c.models) {
        if (model->type == KinlumeML::eMarkerSetData) {
            const auto& set = static_cast<const KinlumeML::MarkerSet&>(*model);
            json names = json::array();
            for (int j = 0; j < set.nMarkers && j < static_cast<int>(set.MarkerNames.size()); ++j)
                names.push_back(set.MarkerNames[j] ? json(tools::Sanitize(*set.MarkerNames[j])) : json(nullptr));
            models.push_back({{"kind", "marker_set"}, {"name", Text(set.Name)}, {"markers", names}});
        } else if (model->type == KinlumeML::eRigidbodyData) {
            json body = Body(static_cast<const KinlumeML::RigidBody&>(*model));
            body["kind"] = "rigid_body";
            models.push_back(body);
        } else if (model->type == KinlumeML::eSkeletonData) {
            const auto& skeleton = static_cast<const KinlumeML::Skeleton&>(*model);
            json segments = json::array();
            for (int j = 0; j < skeleton.nRigidBodies && j < static_cast<int>(skeleton.RigidBodies.size()); ++j)
                segments.push_back(Body(skeleton.RigidBodies[j]));
            models.push_back({{"kind", "skeleton"}, {"name", Text(skeleton.Name)}, {"id", skeleton.ID}, {"segments", segments}});
        }
    }
    document["models"] = models;
    document["frame_rate_hz"] = c.frameRate ? json(*c.frameRate) : json(nullptr);
    document["frames"] = c.frames;
    document["euler_order"] = c.eulerOrder;
    document["units"] = {{"position", "m"}, {"angle", "deg"}, {"time", "s"}, {"latency", "ms"}};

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
