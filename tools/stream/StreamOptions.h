// Options of kinlume-stream, parsed from the command line.
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <string>

#include "tools/sim/SimOptions.h"

namespace kinlume::stream {

struct StreamOptions {
    std::string server = "127.0.0.1";
    std::string local = "127.0.0.1";
    int commandPort = DEFAULT_COMMAND_PORT;
    int dataPort = DEFAULT_DATA_PORT;
    std::string multicastGroup = DEFAULT_MULTICAST_GROUP;
    bool unicast = false;
    bool simulate = false;                 // run a kinlume-sim scene in this process
    sim::SimOptions simOptions;            // the scene of --simulate
    std::string recordCsv;                 // --record FILE
    std::string recordRaw;                 // --record-raw FILE
    std::string command;                   // --command TEXT
    bool haveCommand = false;
    long frames = 0;                       // 0: no limit
    double seconds = 0;                    // 0: no limit
    int logLevel = 0;                      // 0: warnings and errors only
    int eulerOrder = 0;                    // a KINEulerOrder value
    bool plain = false;                    // periodic lines even on a terminal
};

// The name of a KINEulerOrder value ("XYZs"), or "" outside 0..23.
std::string EulerOrderName(int order);

// Returns 0 when usable, 1 for --help (usage in message), 2 on an error.
int ParseStreamOptions(int argc, const char* const* argv, StreamOptions& options, std::string& message);

std::string StreamUsage();

}  // namespace kinlume::stream
