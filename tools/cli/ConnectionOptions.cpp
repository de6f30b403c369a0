#include "tools/cli/ConnectionOptions.h"

#include <CLI/CLI.hpp>

#include <kinlume/KinlumeClientML.h>

#include <map>

#include "tools/cli/ArgParse.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/Resolve.h"
#include "tools/sim/SceneOptions.h"

namespace kinlume::tools {

std::string ConnectionOptions::TransportText() const {
    if (unicast) return "unicast";
    return "multicast (group " + multicastGroup + ", data port " + std::to_string(dataPort) + ")";
}

std::string ConnectionOptions::NoFramesHint() const {
    if (unicast) return "";
    return " (the server may not be streaming, or multicast does not reach this host:"
           " see \"Multicast on Linux\" in the guide)";
}

void AddConnectionOptions(CLI::App& app, ConnectionOptions& o) {
    const std::string connection = "Connection";
    app.add_option("-s,--server", o.server, "the server's address or host name")->option_text("ADDR (default 127.0.0.1)")->capture_default_str()->group(connection);
    app.add_option("-l,--local", o.local, "the local interface (address or host name) to receive on")->option_text("ADDR (default 127.0.0.1)")
        ->capture_default_str()->group(connection);
    app.add_flag("-u,--unicast", o.unicast, "unicast connection (default: multicast)")->group(connection);
    app.add_option("-p,--command-port", o.commandPort, "the server's command port")->option_text(DefaultText("PORT", DEFAULT_COMMAND_PORT))
        ->check(CLI::Range(1, 65535))->capture_default_str()->group(connection);
    app.add_option("--data-port", o.dataPort, "multicast data port")->option_text(DefaultText("PORT", DEFAULT_DATA_PORT))->check(CLI::Range(1, 65535))->capture_default_str()->group(connection);
    app.add_option("-g,--multicast-group", o.multicastGroup, "multicast group")->option_text(DefaultText("ADDR", DEFAULT_MULTICAST_GROUP))->capture_default_str()->group(connection);
    app.add_option("--connect-timeout", o.connectTimeout, "give up when the server has not answered for this long")->option_text("S (default 10)")
        ->check(CLI::PositiveNumber)->capture_default_str()->group(connection);

    static const std::map<std::string, LogLevel> levels{
        {"error", LogLevel::Error}, {"warning", LogLevel::Warning}, {"info", LogLevel::Info}, {"debug", LogLevel::Debug}};
    app.add_option_function<std::string>(
           "--log-level", [&o](const std::string& name) { o.logLevel = levels.at(CLI::detail::to_lower(name)); },
           "library messages shown: error, warning, info or debug (default warning)")
        ->check(CLI::IsMember({"error", "warning", "info", "debug"}, CLI::ignore_case))
        ->option_text("LEVEL")
        ->group("Messages");
    app.add_flag_callback("-v,--verbose", [&o] { o.logLevel = LogLevel::Debug; }, "the same as --log-level debug")
        ->group("Messages");

    app.add_flag("--simulate", o.simulate,
                 "stream from a simulated server run inside this program (unicast on loopback), with the options below")
        ->group("Simulation");
    sim::AddSceneOptions(app, o.simOptions, o.protocolText, "Simulation");
}

std::string FinishConnectionOptions(const CLI::App& app, ConnectionOptions& o) {
    const bool sceneGiven = sim::AnySceneOptionGiven(app);
    if (sceneGiven && !o.simulate) return "scene options need --simulate";
    if (o.simulate) {
        if (app.count("--server") || app.count("--local") || app.count("--command-port"))
            return "--simulate picks its own server; drop --server, --local and --command-port";
        return sim::FinishSceneOptions(o.simOptions, o.protocolText);
    }
    std::string error;
    if (!ResolveIPv4(o.server, o.serverAddress, error)) return "--server: " + error;
    if (!ResolveIPv4(o.local, o.localAddress, error)) return "--local: " + error;
    uint32_t group = 0;
    if (!ParseIPv4(o.multicastGroup, group) || !IsMulticast(group))
        return "--multicast-group: expected a multicast address (224.0.0.0 to 239.255.255.255), got " + o.multicastGroup;
    return {};
}

int StartConnection(KinlumeML::KinlumeClientML& client, const ConnectionOptions& o) {
    client.Uninitialize();
    client.SetMulticastGroup(o.multicastGroup);
    return client.Initialize(o.localAddress, o.serverAddress, o.commandPort, o.dataPort);
}

std::unique_ptr<sim::SimServer> StartSimulation(ConnectionOptions& o, sim::SimServer::LogSink log, std::string& error) {
    if (!o.simulate) return nullptr;
    sim::SimOptions simOptions = o.simOptions;
    simOptions.local = "127.0.0.1";
    simOptions.commandPort = 0;
    simOptions.unicast = true;
    simOptions.quiet = true;
    auto server = std::make_unique<sim::SimServer>(simOptions, std::move(log));
    if (!server->Start(error)) return nullptr;
    o.unicast = true;
    o.server = o.local = o.serverAddress = o.localAddress = "127.0.0.1";
    o.commandPort = server->CommandPort();
    return server;
}

}  // namespace kinlume::tools
