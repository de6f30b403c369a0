// How a client tool reaches a server, as command-line options: the server
// and local interface (addresses or host names), unicast or multicast, the
// ports and group, the connect timeout, the log level, and --simulate with
// every scene option of kinlume-sim. Every client tool adds the same options
// so that they connect alike.
//
//   CLI::App app{"...", "kinlume-view"};
//   tools::ConnectionOptions connection;
//   tools::AddConnectionOptions(app, connection);
//   ... the tool's own options ...
//   auto outcome = tools::ParseCommandLine(app, argc, argv, [&] { return tools::FinishConnectionOptions(app, connection); });
//   ...
//   std::string error;
//   auto simulator = tools::StartSimulation(connection, log, error);   // null without --simulate
//   int result = tools::StartConnection(client, connection);         // watched by a tools::Supervisor
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tools/cli/CliFwd.h"
#include "tools/cli/LogLines.h"
#include "tools/sim/SimOptions.h"
#include "tools/sim/SimServer.h"

namespace KinlumeML {
class KinlumeClientML;
}

namespace kinlume::tools {

struct ConnectionOptions {
    std::string server = "127.0.0.1";     // as given: an address or a host name
    std::string local = "127.0.0.1";
    int commandPort = DEFAULT_COMMAND_PORT;
    int dataPort = DEFAULT_DATA_PORT;
    std::string multicastGroup = DEFAULT_MULTICAST_GROUP;
    bool unicast = false;
    double connectTimeout = 10;           // seconds without a ping reply before giving up
    LogLevel logLevel = LogLevel::Warning;
    bool simulate = false;                // run a simulated server in this process
    sim::SimOptions simOptions;           // its scene
    std::string protocolText;             // --protocol, applied by FinishConnectionOptions

    // Filled by FinishConnectionOptions (and StartSimulation): dotted quads.
    std::string serverAddress;
    std::string localAddress;

    // How frames are to arrive, for the line a tool prints as it connects:
    // "unicast", or "multicast (group G, data port P)".
    std::string TransportText() const;
    // Appended to "connected to ..., but no frames arrive": where a
    // multicast stream may be lost; empty for unicast.
    std::string NoFramesHint() const;
};

// Adds the options in the groups "Connection", "Simulation" and "Messages".
void AddConnectionOptions(CLI::App& app, ConnectionOptions& options);

// After a successful parse: resolves the names, checks the combinations and
// the scene. Returns "" or the problem, for a usage error.
std::string FinishConnectionOptions(const CLI::App& app, ConnectionOptions& options);

// Starts (or starts again) `client`'s one connection as the options say:
// the multicast group, the addresses and both ports. What an earlier start
// that failed left running is ended first. The library's result code.
int StartConnection(KinlumeML::KinlumeClientML& client, const ConnectionOptions& options);

// With --simulate, starts the simulated server on 127.0.0.1 (unicast, any
// free port) and points the options at it; without, returns null and
// leaves the options alone. On failure returns null with `error` set.
std::unique_ptr<sim::SimServer> StartSimulation(ConnectionOptions& options, sim::SimServer::LogSink log,
                                                std::string& error);

}  // namespace kinlume::tools
