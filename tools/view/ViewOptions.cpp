#include "tools/view/ViewOptions.h"

#include <kinlume/KinlumeVersion.h>

#include <boost/asio/ip/address.hpp>

#include <CLI/CLI.hpp>

#include <utility>
#include <vector>

#include "tools/common/ArgParse.h"

namespace kinlume::view {

namespace {

const char* const kProgram = "kinlume-view";

// "ADDR:PORT" or "[V6ADDR]:PORT".
bool ParseListen(const std::string& text, std::string& address, int& port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    boost::system::error_code error;
    boost::asio::ip::make_address(host, error);
    long parsed = 0;
    if (error || !tools::ParseInt(text.substr(colon + 1), 0, 65535, parsed)) return false;
    address = host;
    port = static_cast<int>(parsed);
    return true;
}

std::string Ipv4Check(const std::string& text) {
    uint32_t address = 0;
    return tools::ParseIPv4(text, address) ? "" : "expected a dotted-quad IPv4 address";
}

}  // namespace

bool IsLoopback(const std::string& address) {
    boost::system::error_code error;
    auto parsed = boost::asio::ip::make_address(address, error);
    return !error && parsed.is_loopback();
}

int ParseViewOptions(int argc, const char* const* argv, ViewOptions& o, std::string& message) {
    CLI::App app{"Shows the live stream of a tracking server as a 3D scene in the browser, with plots of its health.",
                 kProgram};
    app.set_version_flag("--version", std::string(kProgram) + " " + KINLUME_VERSION_STRING);
    app.get_formatter()->column_width(30);

    const std::string connection = "Connection";
    app.add_option("--server", o.server, "the server's address")->check(Ipv4Check)->group(connection)->capture_default_str();
    app.add_option("--local", o.local, "local interface")->check(Ipv4Check)->group(connection)->capture_default_str();
    app.add_option("--command-port", o.commandPort, "the server's command port")
        ->check(CLI::Range(1, 65535))->group(connection)->capture_default_str();
    app.add_option("--data-port", o.dataPort, "multicast data port")
        ->check(CLI::Range(1, 65535))->group(connection)->capture_default_str();
    app.add_option("--multicast-group", o.multicastGroup, "multicast group")
        ->check(Ipv4Check)->group(connection)->capture_default_str();
    app.add_flag("--unicast", o.unicast, "unicast connection (default multicast)")->group(connection);

    const std::string scene = "Simulated scene (with --simulate)";
    app.add_flag("--simulate", o.simulate, "stream from a simulated server run inside this program (unicast on loopback)")
        ->group(scene);
    // Scene options go through the simulator's own parser, which knows their ranges.
    const std::vector<std::pair<std::string, std::string>> sceneOptions = {
        {"--rate", "frames per second"},
        {"--protocol", "protocol version played"},
        {"--rigid-bodies", "rigid bodies"},
        {"--markers-per-body", "markers on each rigid body"},
        {"--skeletons", "skeletons"},
        {"--skeleton-bodies", "segments per skeleton"},
        {"--marker-sets", "marker sets"},
        {"--labeled-markers", "labeled markers"},
        {"--other-markers", "unidentified markers"},
    };
    std::vector<std::string> sceneValues(sceneOptions.size());
    std::vector<CLI::Option*> sceneGiven;
    for (size_t i = 0; i < sceneOptions.size(); ++i)
        sceneGiven.push_back(app.add_option(sceneOptions[i].first, sceneValues[i], sceneOptions[i].second)->group(scene));
    bool full = false;
    CLI::Option* fullFlag = app.add_flag("--full", full, "the largest scene that fits a datagram")->group(scene);

    const std::string viewer = "Viewer";
    std::string listen;
    app.add_option("--listen", listen, "where the page is served, ADDR:PORT (default 127.0.0.1:8080; port 0: any free port)")
        ->group(viewer);
    app.add_option("--display-rate", o.displayRate, "frame messages per second and browser, at most")
        ->check(CLI::Range(1, 1000))->group(viewer)->capture_default_str();
    app.add_option("--seconds", o.seconds, "stop after S seconds (default: until Ctrl-C)")
        ->check(CLI::Range(0.001, 1e7))->group(viewer);
    bool verbose = false;
    app.add_flag("--verbose", verbose, "print the library's whole log channel")->group(viewer);
    app.add_option("--log-level", o.logLevel, "print log messages up to level N (1 to 4)")
        ->check(CLI::Range(1, 4))->group(viewer);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        message = app.help();
        return 1;
    } catch (const CLI::CallForVersion&) {
        message = app.version() + "\n";
        return 1;
    } catch (const CLI::ParseError& e) {
        message = std::string(kProgram) + ": " + e.what() + " (see --help)";
        return 2;
    }
    auto fail = [&](const std::string& text) {
        message = std::string(kProgram) + ": " + text + " (see --help)";
        return 2;
    };
    if (verbose) o.logLevel = 4;
    if (!listen.empty() && !ParseListen(listen, o.listenAddress, o.listenPort))
        return fail("bad value for --listen: expected ADDR:PORT such as 127.0.0.1:8080");

    std::vector<std::string> simArgs{"kinlume-sim"};
    for (size_t i = 0; i < sceneOptions.size(); ++i) {
        if (sceneGiven[i]->count() == 0) continue;
        simArgs.push_back(sceneOptions[i].first);
        simArgs.push_back(sceneValues[i]);
    }
    if (fullFlag->count() > 0) simArgs.push_back("--full");
    if (simArgs.size() > 1 && !o.simulate) return fail("scene options need --simulate");
    if (o.simulate) {
        std::vector<const char*> pointers;
        for (const std::string& arg : simArgs) pointers.push_back(arg.c_str());
        std::string simMessage;
        if (sim::ParseSimOptions(static_cast<int>(pointers.size()), pointers.data(), o.simOptions, simMessage) != 0) {
            message = kProgram + simMessage.substr(std::string("kinlume-sim").size());
            return 2;
        }
        for (const char* name : {"--server", "--local", "--command-port"})
            if (app.get_option(name)->count() > 0)
                return fail("--simulate picks its own server; drop --server, --local and --command-port");
        o.unicast = true;
    }
    if (!o.unicast && (o.dataPort != DEFAULT_DATA_PORT || o.multicastGroup != DEFAULT_MULTICAST_GROUP))
        return fail("the multicast stream is received on the default group 239.255.42.99 and data port 1511 only");
    return 0;
}

}  // namespace kinlume::view
