// Options of kinlume-stream, parsed from the command line.
#pragma once

#include <string>
#include <vector>

#include "tools/cli/AxesOptions.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/EulerOrders.h"
#include "tools/cli/ConnectionOptions.h"

namespace kinlume::stream {

struct StreamOptions {
    tools::ConnectionOptions connection;
    tools::AxesOptions axes;               // CSV, --json and the status keep the server's unless --axes; MCAP and C3D are Z-up
    std::string recordCsv;                 // --record FILE
    std::string recordRaw;                 // --record-raw FILE
    std::string recordMcap;                // --record-mcap FILE
    bool mcapZstd = false;                 // --mcap-compression zstd
    std::vector<std::string> recoverMcap;  // --recover-mcap IN OUT
    std::string recordC3d;                 // --record-c3d FILE
    bool c3dMillimetres = false;           // --c3d-units mm
    std::string command;                   // --command TEXT
    bool haveCommand = false;
    long frames = 0;                       // 0: no limit
    double seconds = 0;                    // 0: no limit
    int eulerOrder = 0;                    // a KINEulerOrder value
    bool plain = false;                    // periodic lines even on a terminal
    bool json = false;                     // JSON lines on stdout, everything else on stderr
    double jsonInterval = 0;               // 0: every frame; else the newest frame this often
    bool wide = false;                     // one CSV row per frame
    bool force = false;                    // --record and --record-raw may replace existing files
};

using tools::EulerOrderName;

// Parses the command line. outcome.proceed: run with `options`; otherwise
// print outcome.out (stdout) or outcome.err (stderr) and exit with outcome.exitCode.
tools::ParseOutcome ParseStreamOptions(int argc, const char* const* argv, StreamOptions& options);

std::string StreamUsage();

}  // namespace kinlume::stream
