// Options of kinlume-view, parsed from the command line: the connection
// options every client tool shares, and where and how often the page is served.
#pragma once

#include <string>

#include "tools/cli/AxesOptions.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/ConnectionOptions.h"

namespace kinlume::view {

struct ViewOptions {
    tools::ConnectionOptions connection;
    tools::AxesOptions axes;           // the page's coordinates: the server's unless --axes
    std::string listenAddress = "127.0.0.1";
    int listenPort = 8080;             // 0: any free port
    bool allowRemote = false;          // serving off loopback was asked for
    std::string tokenFile;             // the token to ask pages for; empty: a fresh one (off loopback only)
    int displayRate = 60;              // frame messages per second and browser, at most
    double seconds = 0;                // 0: until interrupted
    bool giveUp = false;               // --connect-timeout given: stop when no reply comes in that time
};

// Parses the command line. outcome.proceed: run with `options`; otherwise
// print outcome.out (stdout) or outcome.err (stderr) and exit with outcome.exitCode.
tools::ParseOutcome ParseViewOptions(int argc, const char* const* argv, ViewOptions& options);

// True for an address in 127.0.0.0/8 or ::1.
bool IsLoopback(const std::string& address);

}  // namespace kinlume::view
