// Options of kinlume-view, parsed from the command line. The connection
// options are kinlume-stream's; --listen and --display-rate are the viewer's.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <string>

#include "tools/sim/SimOptions.h"

namespace kinlume::view {

struct ViewOptions {
    std::string server = "127.0.0.1";
    std::string local = "127.0.0.1";
    int commandPort = DEFAULT_COMMAND_PORT;
    int dataPort = DEFAULT_DATA_PORT;
    std::string multicastGroup = DEFAULT_MULTICAST_GROUP;
    bool unicast = false;
    bool simulate = false;             // run a kinlume-sim scene in this process
    sim::SimOptions simOptions;        // the scene of --simulate
    std::string listenAddress = "127.0.0.1";
    int listenPort = 8080;             // 0: any free port
    int displayRate = 60;              // frame messages per second and browser, at most
    double seconds = 0;                // 0: until interrupted
    int logLevel = 0;                  // 0: warnings and errors only
};

// Returns 0 when usable, 1 for --help or --version (text in message), 2 on
// an error (reason in message).
int ParseViewOptions(int argc, const char* const* argv, ViewOptions& options, std::string& message);

// True for an address in 127.0.0.0/8 or ::1.
bool IsLoopback(const std::string& address);

}  // namespace kinlume::view
