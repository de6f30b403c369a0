#include "tools/view/ViewOptions.h"

#include <CLI/CLI.hpp>

#include <boost/asio/ip/address.hpp>

#include <charconv>

#include "tools/web/OriginPolicy.h"

namespace kinlume::view {

namespace {

const char* const kExitCodes =
    "The viewer waits for a server that is not there yet (the page says so); with --connect-timeout it\n"
    "gives up when no reply comes in that time.\n"
    "Exit codes: 0 --seconds passed with the stream running; 1 no reply within a --connect-timeout given,\n"
    "no stream when --seconds ended, or the page could not be served; 2 bad usage; 130 stopped by Ctrl-C\n"
    "(a second Ctrl-C exits at once).";

// "PORT", "localhost:PORT", "ADDR:PORT" or "[V6ADDR]:PORT": the page is
// served on exactly the interface named, loopback when none is.
bool ParseListen(const std::string& text, std::string& address, int& port) {
    // The last colon separates the port, so the colons inside a bracketed IPv6 address stay with
    // the host: "[::1]:8080" gives host "::1" and port 8080, while a bare "8080" keeps 127.0.0.1.
    size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost") host = "127.0.0.1";
    boost::system::error_code error;
    // make_address parses numeric addresses and looks up no names, which is why localhost is
    // replaced above. An empty host, as in ":8080", is refused here.
    boost::asio::ip::make_address(host, error);
    if (error) return false;
    const char* first = text.data() + (colon == std::string::npos ? 0 : colon + 1);
    const char* last = text.data() + text.size();
    int parsed = -1;
    auto [end, problem] = std::from_chars(first, last, parsed);
    // from_chars stops at the first character that cannot belong to the number, so "80x" fails on
    // end != last and "localhost:" on first == last. The outputs are written only after these
    // checks, so a refused text leaves address and port as they were.
    if (first == last || problem != std::errc() || end != last || parsed < 0 || parsed > 65535) return false;
    address = host;
    port = parsed;
    return true;
}

}  // namespace

bool IsLoopback(const std::string& address) { return tools::IsLoopbackAddress(address); }

tools::ParseOutcome ParseViewOptions(int argc, const char* const* argv, ViewOptions& o) {
    CLI::App app{"Shows the live stream of a tracking server as a 3D scene in the browser, with plots of its health.",
                 "kinlume-view"};
    app.get_formatter()->column_width(34);
    app.footer(kExitCodes);
    tools::AddVersionFlag(app);
    tools::AddConnectionOptions(app, o.connection);
    tools::AddAxesOptions(app, o.axes, "the page's coordinates (the scene is shown upright in any)");

    const std::string viewer = "Viewer";
    std::string listen;
    app.add_option("--listen", listen,
                   "where the page is served: PORT or localhost:PORT on this machine only, ADDR:PORT on that address "
                   "(off loopback with --allow-remote; port 0: any free port)")
        ->option_text("[ADDR:]PORT (default 127.0.0.1:8080)")
        ->group(viewer);
    app.add_flag("--allow-remote", o.allowRemote,
                 "serve on an address other than loopback; pages then need the token printed in the address")
        ->group(viewer);
    app.add_option("--token-file", o.tokenFile, "the token pages must give, from the first line of FILE (also asked for "
                                                 "on loopback when given; off loopback the default is a new one each run)")
        ->option_text("FILE")
        ->group(viewer);
    app.add_option("--display-rate", o.displayRate, "frame messages per second and browser, at most")
        ->option_text("N (default 60)")
        ->check(CLI::Range(1, 1000))
        ->group(viewer);
    app.add_option("-t,--seconds", o.seconds, "stop after S seconds (default: until Ctrl-C)")
        ->check(tools::PositiveSeconds())
        ->option_text("S")
        ->group("Run");

    return tools::ParseCommandLine(app, argc, argv, [&]() -> std::string {
        std::string problem = tools::FinishConnectionOptions(app, o.connection);
        if (!problem.empty()) return problem;
        o.giveUp = app.count("--connect-timeout") > 0;
        if (app.count("--listen") && !ParseListen(listen, o.listenAddress, o.listenPort))
            return "--listen: expected PORT, localhost:PORT or ADDR:PORT with an IP address, such as 8080, 127.0.0.1:8080 "
                   "or [::1]:8080, got " + listen;
        if (!IsLoopback(o.listenAddress) && !o.allowRemote)
            return "--listen " + listen + " serves the stream beyond this machine: add --allow-remote (pages then need "
                   "the token printed in the address)";
        return {};
    });
}

}  // namespace kinlume::view
