// The short JSON file beside a CSV recording ("run.csv" -> "run.json"): the
// server's description, the model definitions, the frame rates and the
// axes ("axes" those of the rows and the models' offsets, "server_axes" the
// server's), which the rows themselves do not carry.
#pragma once

#include <kinlume/Axes.h>
#include <kinlume/KinlumeClientML.h>

#include <optional>
#include <string>

namespace kinlume::stream {

std::string SidecarPath(const std::string& csvPath);

struct SidecarContent {
    std::optional<KinlumeML::ServerDescription> server;
    KinlumeML::DataDescriptorList models;
    std::optional<double> frameRate;          // the server's answer to "FrameRate"
    std::optional<double> measuredFrameRate;  // from the frames' numbers and arrival times
    unsigned long long frames = 0;
    std::string eulerOrder;
    AxisConversion axes;                      // from the server's axes to the rows'
    // Where the frames' arrival times came from: "kernel", "host",
    // "kernel and host" when both, "none" before any frame.
    std::string arrivalSource = "none";
};

// Writes (replaces) the file; false with `error` set on failure.
bool WriteSidecar(const std::string& path, const SidecarContent& content, std::string& error);

}  // namespace kinlume::stream
