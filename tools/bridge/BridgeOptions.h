// Options of kinlume-bridge, parsed from the command line.
#pragma once

#include <string>

#include "tools/bridge/OutputOptions.h"
#include "tools/cli/AxesOptions.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/ConnectionOptions.h"

namespace kinlume::bridge {

struct BridgeOptions {
    tools::ConnectionOptions connection;
    tools::AxesOptions axes;    // MQTT and OSC keep the server's axes unless --axes; Foxglove is Z-up
    MqttOptions mqtt;
    double mqttRate = 0;        // frames per second on the MQTT frame topics; 0: every frame
    OscOptions osc;
    double oscRate = 0;         // frames per second of the OSC bundles; 0: every frame
    bool retime = false;        // the rates sample the retimer at evenly spaced times instead of passing frames
    FoxgloveOptions foxglove;
    long frames = 0;            // 0: no limit
    double seconds = 0;         // 0: no limit
};

// Splits "HOST:PORT", "[V6]:PORT" or (when `portOptional`) "HOST"; false
// with `error` set. Port 0 only with `anyPort`.
bool SplitHostPort(const std::string& text, bool portOptional, std::string& host, int& port, std::string& error,
                   bool anyPort = false);

// Parses the command line. outcome.proceed: run with `options`; otherwise
// print outcome.out (stdout) or outcome.err (stderr) and exit with outcome.exitCode.
tools::ParseOutcome ParseBridgeOptions(int argc, const char* const* argv, BridgeOptions& options);

}  // namespace kinlume::bridge
