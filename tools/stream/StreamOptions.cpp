#include "tools/stream/StreamOptions.h"

#include "tools/common/ArgParse.h"

namespace kinlume::stream {

namespace {

// Names of the KINEulerOrder values, in value order.
const char* const kEulerNames[24] = {"XYZs", "XYXs", "XZYs", "XZXs", "YZXs", "YZYs", "YXZs", "YXYs",
                                     "ZXYs", "ZXZs", "ZYXs", "ZYZs", "ZYXr", "XYXr", "YZXr", "XZXr",
                                     "XZYr", "YZYr", "ZXYr", "YXYr", "YXZr", "ZXZr", "XYZr", "ZYZr"};

}  // namespace

std::string EulerOrderName(int order) { return order >= 0 && order < 24 ? kEulerNames[order] : ""; }

std::string StreamUsage() {
    return "usage: kinlume-stream [options]\n"
           "Connects to a tracking server, prints its description and model definitions,\n"
           "then shows the live stream.\n"
           "\n"
           "Connection:\n"
           "  --server ADDR           the server's address (default 127.0.0.1)\n"
           "  --local ADDR            local interface (default 127.0.0.1)\n"
           "  --command-port N        the server's command port (default 1510)\n"
           "  --data-port N           multicast data port (default 1511)\n"
           "  --multicast-group ADDR  multicast group (default 239.255.42.99)\n"
           "  --unicast               unicast connection (default multicast)\n"
           "  --simulate              stream from a simulated server run inside this program\n"
           "                          (unicast on loopback); with --rate, --protocol,\n"
           "                          --rigid-bodies, --markers-per-body, --skeletons, --full\n"
           "Output:\n"
           "  --record FILE           write rigid bodies to FILE (CSV) and markers to FILE-markers\n"
           "  --record-raw FILE       write the datagrams as they arrived (for kinlume-sim --replay)\n"
           "  --euler ORDER           Euler order of the angles shown and recorded (default XYZs;\n"
           "                          XYZs XYXs XZYs XZXs YZXs YZYs YXZs YXYs ZXYs ZXZs ZYXs ZYZs,\n"
           "                          and the rotating-axis orders ending in r)\n"
           "  --command TEXT          send one text request and print the reply\n"
           "  --frames N              stop after N frames\n"
           "  --seconds S             stop after S seconds (--simulate: 15 by default)\n"
           "  --verbose               print the library's whole log channel\n"
           "  --log-level N           print log messages up to level N (1 to 4)\n"
           "  --plain                 periodic status lines even on a terminal\n"
           "  --help                  this text\n";
}

int ParseStreamOptions(int argc, const char* const* argv, StreamOptions& o, std::string& message) {
    auto fail = [&](const std::string& text) {
        message = "kinlume-stream: " + text + " (see --help)";
        return 2;
    };
    bool sceneGiven = false;
    bool connectionGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        auto bad = [&](const std::string& range) { return fail("bad value for " + arg + ": expected " + range); };
        auto port = [&](int& out, long lowest) {
            std::string text;
            long parsed = 0;
            if (!value(text) || !tools::ParseInt(text, lowest, 65535, parsed)) return false;
            out = static_cast<int>(parsed);
            return true;
        };
        uint32_t address = 0;
        if (arg == "--help" || arg == "-h") {
            message = StreamUsage();
            return 1;
        } else if (arg == "--server") {
            connectionGiven = true;
            if (!value(o.server) || !tools::ParseIPv4(o.server, address)) return bad("a dotted-quad IPv4 address");
        } else if (arg == "--local") {
            connectionGiven = true;
            if (!value(o.local) || !tools::ParseIPv4(o.local, address)) return bad("a dotted-quad IPv4 address");
        } else if (arg == "--command-port") {
            connectionGiven = true;
            if (!port(o.commandPort, 1)) return bad("a port 1 to 65535");
        } else if (arg == "--data-port") {
            if (!port(o.dataPort, 1)) return bad("a port 1 to 65535");
        } else if (arg == "--multicast-group") {
            if (!value(o.multicastGroup) || !tools::ParseIPv4(o.multicastGroup, address) || !tools::IsMulticast(address))
                return bad("a multicast address (224.0.0.0 to 239.255.255.255)");
        } else if (arg == "--unicast") {
            o.unicast = true;
        } else if (arg == "--simulate") {
            o.simulate = true;
        } else if (arg == "--rate" || arg == "--protocol" || arg == "--rigid-bodies" || arg == "--markers-per-body" ||
                   arg == "--skeletons" || arg == "--full") {
            // Scene options go to the simulator's own parser.
            sceneGiven = true;
            std::vector<const char*> simArgs{"kinlume-sim", argv[i]};
            if (arg != "--full") {
                if (i + 1 >= argc) return bad("a value");
                simArgs.push_back(argv[++i]);
            }
            std::string simMessage;
            sim::SimOptions parsed = o.simOptions;
            parsed.full = false;
            if (sim::ParseSimOptions(static_cast<int>(simArgs.size()), simArgs.data(), parsed, simMessage) != 0) {
                message = "kinlume-stream" + simMessage.substr(std::string("kinlume-sim").size());
                return 2;
            }
            o.simOptions = parsed;
            if (arg == "--full") o.simOptions.full = true;
        } else if (arg == "--record") {
            if (!value(o.recordCsv) || o.recordCsv.empty()) return bad("a file name");
        } else if (arg == "--record-raw") {
            if (!value(o.recordRaw) || o.recordRaw.empty()) return bad("a file name");
        } else if (arg == "--command") {
            if (!value(o.command) || o.command.empty()) return bad("a request text");
            if (o.command.size() > 1000) return bad("a request of at most 1000 characters");
            o.haveCommand = true;
        } else if (arg == "--frames") {
            std::string text;
            if (!value(text) || !tools::ParseInt(text, 1, 2000000000L, o.frames)) return bad("a count of at least 1");
        } else if (arg == "--seconds") {
            std::string text;
            if (!value(text) || !tools::ParseDouble(text, 0.001, 1e7, o.seconds)) return bad("a positive number of seconds");
        } else if (arg == "--verbose") {
            o.logLevel = 4;
        } else if (arg == "--log-level") {
            std::string text;
            long level = 0;
            if (!value(text) || !tools::ParseInt(text, 1, 4, level)) return bad("a level 1 to 4");
            o.logLevel = static_cast<int>(level);
        } else if (arg == "--euler") {
            std::string text;
            if (!value(text)) return bad("an order such as XYZs");
            o.eulerOrder = -1;
            for (int k = 0; k < 24; ++k)
                if (text == EulerOrderName(k)) o.eulerOrder = k;
            if (o.eulerOrder < 0) return bad("an order such as XYZs or ZYXr");
        } else if (arg == "--plain") {
            o.plain = true;
        } else {
            return fail("unknown option " + arg);
        }
    }
    if (sceneGiven && !o.simulate) return fail("scene options need --simulate");
    if (o.simulate && connectionGiven) return fail("--simulate picks its own server; drop --server, --local and --command-port");
    if (o.simulate) {
        o.unicast = true;
        if (o.simOptions.full) o.simOptions.scene = sim::FullScene(o.simOptions.scene, o.simOptions.Version());
        std::string problem = sim::ValidateScene(o.simOptions.scene, o.simOptions.Version());
        if (!problem.empty()) return fail(problem);
        if (o.frames == 0 && o.seconds == 0) o.seconds = 15;
    }
    if (!o.unicast && (o.dataPort != DEFAULT_DATA_PORT || o.multicastGroup != DEFAULT_MULTICAST_GROUP)) {
        // The object-model client offers no way to choose them.
        return fail("the multicast stream is received on the default group 239.255.42.99 and data port 1511 only");
    }
    return 0;
}

}  // namespace kinlume::stream
