#include "tools/sim/SimOptions.h"

#include <CLI/CLI.hpp>

#include "tools/cli/ArgParse.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/Resolve.h"
#include "tools/sim/SceneOptions.h"

namespace kinlume::sim {

namespace {

struct SimCommandLine {
    CLI::App app{"A simulated tracking server: answers pings, model-definition, frame and text\n"
                 "requests, and streams a synthetic scene (or a raw recording) at a fixed rate.",
                 "kinlume-sim"};
    std::string protocolText;

    explicit SimCommandLine(SimOptions& o) {
        app.get_formatter()->column_width(34);
        app.footer("Exit codes: 0 stopped as asked, 1 an address, port or file cannot be used, 2 bad usage,\n"
                   "130 stopped by Ctrl-C.");
        tools::AddVersionFlag(app);
        const std::string connection = "Connection";
        app.add_option("-l,--local", o.local, "interface (address or host name) to serve on")->option_text("ADDR (default 127.0.0.1)")
            ->capture_default_str()->group(connection);
        app.add_option("-p,--command-port", o.commandPort, "command port (0: any free port)")->option_text(tools::DefaultText("PORT", DEFAULT_COMMAND_PORT))
            ->check(CLI::Range(0, 65535))->capture_default_str()->group(connection);
        app.add_option("--data-port", o.dataPort, "multicast data port")->option_text(tools::DefaultText("PORT", DEFAULT_DATA_PORT))->check(CLI::Range(1, 65535))->capture_default_str()->group(connection);
        app.add_option("-g,--multicast-group", o.multicastGroup, "multicast group")->option_text(tools::DefaultText("ADDR", DEFAULT_MULTICAST_GROUP))->capture_default_str()->group(connection);
        app.add_flag("-u,--unicast", o.unicast, "stream to every client that pinged, not by multicast")->group(connection);
        app.add_option("--client-timeout", o.clientTimeout,
                       "unicast: stop streaming to a client that has not pinged for this long (0: never)")
            ->check(CLI::NonNegativeNumber)->option_text("S (default 0)")->capture_default_str()->group(connection);
        app.add_option("--max-clients", o.maxClients, "unicast: clients streamed to at once; the oldest gives way")
            ->check(CLI::Range(1, 1024))->option_text("N (default 64)")->capture_default_str()->group(connection);
        AddSceneOptions(app, o, protocolText, "Scene");
        const std::string run = "Run";
        app.add_option("-n,--frames", o.frames, "stop after N frames")->check(CLI::Range(1L, 2000000000L))->option_text("N")->group(run);
        app.add_option("-t,--seconds", o.seconds, "stop after S seconds")->check(tools::PositiveSeconds())->option_text("S")->group(run);
        app.add_flag("-q,--quiet", o.quiet, "log only errors")->group(run);
    }
};

}  // namespace

// Built once on the first call, so the returned reference stays valid. Each entry needs the digit,
// dot, digit form, since FinishSceneOptions reads characters 0 and 2.
const std::vector<std::string>& SupportedProtocols() {
    static const std::vector<std::string> versions{"1.0", "2.0", "2.1", "2.2", "2.3", "2.5", "3.0"};
    return versions;
}

// Nothing is parsed here; the throwaway options only give the bindings something to refer to.
std::string SimUsage() {
    SimOptions ignored;
    SimCommandLine line(ignored);
    return line.app.help();
}

int ParseSimOptions(int argc, const char* const* argv, SimOptions& o, std::string& message) {
    SimCommandLine line(o);
    tools::ParseOutcome outcome = tools::ParseCommandLine(line.app, argc, argv, [&]() -> std::string {
        std::string error;
        // The same string is input and output, so a host name is replaced by its address.
        // SimServer::Start relies on this, as it accepts only numeric IPv4 text.
        if (!tools::ResolveIPv4(o.local, o.local, error)) return "--local: " + error;
        uint32_t group = 0;
        // Checked even with --unicast, where the group is not used.
        if (!tools::ParseIPv4(o.multicastGroup, group) || !tools::IsMulticast(group))
            return "--multicast-group: expected a multicast address (224.0.0.0 to 239.255.255.255), got " + o.multicastGroup;
        return FinishSceneOptions(o, line.protocolText);
    });
    if (outcome.proceed) return 0;
    // Help and version end with EXIT_OK but without proceeding, which gives 1; a failed parse or
    // check gives 2.
    message = outcome.exitCode == tools::EXIT_OK ? outcome.out : outcome.err;
    return outcome.exitCode == tools::EXIT_OK ? 1 : 2;
}

}  // namespace kinlume::sim
