#include "tools/bridge/BridgeOptions.h"

#include <CLI/CLI.hpp>

#include <charconv>

#include "tools/bridge/TlsFiles.h"
#include "tools/cli/EulerOrders.h"

namespace kinlume::bridge {

namespace {

const char* const kExitCodes =
    "Exit codes: 0 the frames or seconds asked for were bridged; 1 no server, the connection was lost,\n"
    "an output could not start, or the broker refused the credentials; 2 bad usage;\n"
    "130 stopped by Ctrl-C (a second Ctrl-C exits at once).";

struct BridgeCommandLine {
    CLI::App app{"Connects to a tracking server like kinlume-stream and publishes the live stream\n"
                 "to an MQTT broker, to OSC receivers and to Foxglove.",
                 "kinlume-bridge"};
    std::string mqtt;
    std::string statusFormat = "plain";
    std::string osc;
    std::string foxglove;

    explicit BridgeCommandLine(BridgeOptions& o) {
        app.get_formatter()->column_width(36);
        app.footer(kExitCodes);
        tools::AddVersionFlag(app);
        tools::AddConnectionOptions(app, o.connection);
        tools::AddAxesOptions(app, o.axes, "MQTT and OSC (Foxglove's world is Z-up)");

        const std::string m = "MQTT";
        app.add_option("--mqtt", mqtt, "publish to the MQTT broker at HOST (port 1883, or 8883 with TLS)")->option_text("HOST[:PORT]")->group(m);
        app.add_option("--mqtt-topic", o.mqtt.prefix, "the topics' first levels: PREFIX/status, /server, /models, /frame, /rigid_body/NAME")
            ->option_text("PREFIX (default kinlume)")->group(m);
        app.add_option("--mqtt-qos", o.mqtt.qos, "QoS of the frame topics")->check(CLI::IsMember({0, 1}))->option_text("0|1 (default 0)")->group(m);
        app.add_option("--mqtt-rate", o.mqttRate, "frames per second on the frame topics (default: every frame)")
            ->check(CLI::Range(0.001, 100000.0))->option_text("HZ")->group(m);
        app.add_option("--mqtt-status-format", statusFormat,
                       "PREFIX/status as plain text (online, stale, offline: Home Assistant's availability) or as JSON strings")
            ->check(CLI::IsMember({"plain", "json"}))->option_text("plain|json (default plain)")->group(m);
        app.add_option("--mqtt-client-id", o.mqtt.clientId, "the client identifier (default: one made up)")->option_text("ID")->group(m);
        app.add_option("--mqtt-user", o.mqtt.user, "the user name; its password comes from --mqtt-password-file")->option_text("NAME")->group(m);
        app.add_option("--mqtt-password-file", o.mqtt.passwordFile, "read the password from the first line of FILE")
            ->check(CLI::ExistingFile)->option_text("FILE")->group(m);
        app.add_option("--mqtt-tls-ca", o.mqtt.tlsCa, "connect by TLS, trusting the CA certificate(s) in FILE (PEM)")
            ->check(CLI::ExistingFile)->option_text("FILE")->group(m);
        app.add_option("--mqtt-tls-cert", o.mqtt.tlsCert, "with --mqtt-tls-ca: this client's certificate (PEM)")
            ->check(CLI::ExistingFile)->option_text("FILE")->group(m);
        app.add_option("--mqtt-tls-key", o.mqtt.tlsKey, "with --mqtt-tls-cert: its private key (PEM)")
            ->check(CLI::ExistingFile)->option_text("FILE")->group(m);

        app.add_option("--osc", osc, "send OSC bundles by UDP to HOST:PORT")->option_text("HOST:PORT")->group("OSC");
        app.add_option("--osc-rate", o.oscRate, "frames per second sent (default: every frame)")
            ->check(CLI::Range(0.001, 100000.0))->option_text("HZ")->group("OSC");
        app.add_option("--osc-euler", o.osc.eulerOrder,
                       "add Euler angles in degrees after each quaternion, in this order: " + tools::EulerOrdersHelp())
            ->transform(CLI::CheckedTransformer(tools::EulerOrders()))->option_text("ORDER")->group("OSC");

        app.add_flag("--retime", o.retime,
                     "--mqtt-rate and --osc-rate sample the stream at evenly spaced times, with every pose interpolated"
                     " one frame period back, instead of passing whole frames")
            ->group("MQTT and OSC");

        app.add_option("--foxglove", foxglove, "serve the Foxglove WebSocket protocol on ADDR:PORT (port 0: any free one, printed)")
            ->expected(0, 1)
            ->default_str("127.0.0.1:8765")
            ->option_text("[ADDR:PORT] (default 127.0.0.1:8765)")
            ->group("Foxglove");
        app.add_option("--foxglove-token-file", o.foxglove.tokenFile,
                       "off loopback, the token clients must give (ws://ADDR:PORT/?token=...), from the first line of FILE;"
                       " default: a fresh one, printed")
            ->check(CLI::ExistingFile)->option_text("FILE")->group("Foxglove");

        const std::string run = "Run";
        app.add_option("-n,--frames", o.frames, "stop after N frames")->check(CLI::Range(1L, 2000000000L))->option_text("N")->group(run);
        app.add_option("-t,--seconds", o.seconds, "stop after S seconds (--simulate: 15 by default)")
            ->check(tools::PositiveSeconds())
            ->option_text("S")
            ->group(run);
    }
};

// The prefix becomes the start of topic names, where + and # are wildcards and a stray slash would
// make an empty level. "lab/mocap" passes; "/lab", "lab/" and "lab//mocap" do not. The byte range
// 0x21 to 0x7e leaves out blanks, control characters and anything beyond ASCII.
bool ValidPrefix(const std::string& prefix) {
    if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/' || prefix.size() > 200) return false;
    for (char c : prefix) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '+' || c == '#' || byte < 0x21 || byte > 0x7e) return false;
    }
    return prefix.find("//") == std::string::npos;
}

}  // namespace

// On success host is set, and port too if the text has one. On failure error holds the message,
// but host may already have been overwritten. "[::1]:9000" gives host "::1" and port 9000.
bool SplitHostPort(const std::string& text, bool portOptional, std::string& host, int& port, std::string& error, bool anyPort) {
    std::string rest;
    if (!text.empty() && text.front() == '[') {
        size_t end = text.find(']');
        if (end == std::string::npos) {
            error = "expected [ADDRESS]:PORT, got " + text;
            return false;
        }
        host = text.substr(1, end - 1);
        rest = text.substr(end + 1);
    } else {
        // The last colon starts the port, which is why an IPv6 address needs the brackets handled
        // above.
        size_t colon = text.rfind(':');
        host = text.substr(0, colon);
        rest = colon == std::string::npos ? "" : text.substr(colon);
    }
    if (host.empty()) {
        error = "expected a host in " + text;
        return false;
    }
    if (rest.empty()) {
        // The port is left untouched, so the value the caller put there stands.
        if (portOptional) return true;
        error = "expected HOST:PORT, got " + text;
        return false;
    }
    int value = 0;
    // The number must reach the end of the text, so "80x" is refused, and a value too large for an
    // int fails through ec. The colon is checked as well, because after a bracket any character
    // could follow: "[::1]9000" is refused.
    auto [end, ec] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), value);
    if (rest[0] != ':' || ec != std::errc() || end != rest.data() + rest.size() || value < (anyPort ? 0 : 1) || value > 65535) {
        error = std::string("expected a port from ") + (anyPort ? "0" : "1") + " to 65535 in " + text;
        return false;
    }
    port = value;
    return true;
}

tools::ParseOutcome ParseBridgeOptions(int argc, const char* const* argv, BridgeOptions& o) {
    BridgeCommandLine line(o);
    return tools::ParseCommandLine(line.app, argc, argv, [&]() -> std::string {
        std::string problem = tools::FinishConnectionOptions(line.app, o.connection);
        if (!problem.empty()) return problem;
        if (!line.mqtt.empty() && !SplitHostPort(line.mqtt, true, o.mqtt.host, o.mqtt.port, problem)) return "--mqtt: " + problem;
        if (!line.osc.empty() && !SplitHostPort(line.osc, false, o.osc.host, o.osc.port, problem)) return "--osc: " + problem;
        if (line.app.count("--foxglove")) {
            o.foxglove.enabled = true;
            if (!SplitHostPort(line.foxglove, false, o.foxglove.address, o.foxglove.port, problem, true)) return "--foxglove: " + problem;
        }
        if (line.app.count("--foxglove-token-file") && !o.foxglove.enabled) return "--foxglove-token-file needs --foxglove";
        if (o.mqtt.host.empty() && o.osc.host.empty() && !o.foxglove.enabled) return "expected at least one of --mqtt, --osc and --foxglove";
        const bool mqttDetail = line.app.count("--mqtt-topic") || line.app.count("--mqtt-qos") || line.app.count("--mqtt-rate") ||
                                line.app.count("--mqtt-client-id") || line.app.count("--mqtt-user") ||
                                line.app.count("--mqtt-password-file") || line.app.count("--mqtt-tls-ca") ||
                                line.app.count("--mqtt-tls-cert") || line.app.count("--mqtt-tls-key") ||
                                line.app.count("--mqtt-status-format");
        if (mqttDetail && o.mqtt.host.empty()) return "the --mqtt-... options need --mqtt";
        if ((line.app.count("--osc-rate") || line.app.count("--osc-euler")) && o.osc.host.empty()) return "the --osc-... options need --osc";
        if (o.retime && !line.app.count("--mqtt-rate") && !line.app.count("--osc-rate")) return "--retime needs --mqtt-rate or --osc-rate";
        o.mqtt.statusJson = line.statusFormat == "json";
        if (!ValidPrefix(o.mqtt.prefix))
            return "--mqtt-topic: expected topic levels of printable ASCII without +, #, blanks, or an empty level, got " + o.mqtt.prefix;
        if (!o.mqtt.passwordFile.empty() && o.mqtt.user.empty()) return "--mqtt-password-file needs --mqtt-user";
        if ((!o.mqtt.tlsCert.empty() || !o.mqtt.tlsKey.empty()) && o.mqtt.tlsCa.empty()) return "--mqtt-tls-cert and --mqtt-tls-key need --mqtt-tls-ca";
        if (o.mqtt.tlsCert.empty() != o.mqtt.tlsKey.empty()) return "--mqtt-tls-cert and --mqtt-tls-key go together";
        if (!o.mqtt.tlsCa.empty() && !(problem = CheckTlsFiles(o.mqtt.tlsCa, o.mqtt.tlsCert, o.mqtt.tlsKey)).empty()) return problem;
        const tools::ConnectionOptions& c = o.connection;
        if (c.simulate && o.frames == 0 && o.seconds == 0) o.seconds = 15;
        return {};
    });
}

}  // namespace kinlume::bridge
