#include "tools/sim/SimOptions.h"

#include <algorithm>

#include "tools/common/ArgParse.h"

namespace kinlume::sim {

using tools::ParseDouble;
using tools::ParseInt;

const std::vector<std::string>& SupportedProtocols() {
    static const std::vector<std::string> versions{"1.0", "2.0", "2.1", "2.2", "2.3", "2.5", "3.0"};
    return versions;
}

std::string SimUsage() {
    return "usage: kinlume-sim [options]\n"
           "A simulated tracking server: answers pings, model-definition, frame and text\n"
           "requests, and streams a synthetic scene (or a raw recording) at a fixed rate.\n"
           "\n"
           "Connection:\n"
           "  --local ADDR            interface to serve on (default 127.0.0.1)\n"
           "  --command-port N        command port (default 1510; 0 = any free port)\n"
           "  --data-port N           multicast data port (default 1511)\n"
           "  --multicast-group ADDR  multicast group (default 239.255.42.99)\n"
           "  --unicast               stream to every client that pinged, not by multicast\n"
           "  --protocol V            protocol version played: 1.0 2.0 2.1 2.2 2.3 2.5 3.0 (default 2.5)\n"
           "Scene:\n"
           "  --rate HZ               frames per second, 1 to 10000 (default 120)\n"
           "  --rigid-bodies N        rigid bodies, 0 to 1000 (default 3)\n"
           "  --markers-per-body M    markers on each rigid body, 0 to 10 (default 4)\n"
           "  --skeletons K           skeletons, 0 to 100 (default 1)\n"
           "  --skeleton-bodies N     segments of each skeleton, 1 to 200 (default 5)\n"
           "  --marker-sets N         marker sets, 0 to 200 (default 3)\n"
           "  --labeled-markers N     labeled markers, 0 to 1000 (default 16)\n"
           "  --other-markers N       unidentified markers (default 4)\n"
           "  --full                  the largest frame that fits one datagram\n"
           "  --replay FILE           play a raw recording (kinlume-stream --record-raw) at its own timing\n"
           "Run:\n"
           "  --frames N              stop after N frames\n"
           "  --seconds S             stop after S seconds\n"
           "  --quiet                 log only errors\n"
           "  --help                  this text\n";
}

int ParseSimOptions(int argc, const char* const* argv, SimOptions& o, std::string& message) {
    auto fail = [&](const std::string& text) {
        message = "kinlume-sim: " + text + " (see --help)";
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        auto intValue = [&](long lo, long hi, int& out) {
            std::string text;
            long parsed = 0;
            if (!value(text) || !ParseInt(text, lo, hi, parsed)) return false;
            out = static_cast<int>(parsed);
            return true;
        };
        auto bad = [&](const std::string& range) { return fail("bad value for " + arg + ": expected " + range); };

        if (arg == "--help" || arg == "-h") {
            message = SimUsage();
            return 1;
        } else if (arg == "--local") {
            uint32_t address = 0;
            if (!value(o.local) || !tools::ParseIPv4(o.local, address)) return bad("a dotted-quad IPv4 address");
        } else if (arg == "--multicast-group") {
            uint32_t address = 0;
            if (!value(o.multicastGroup) || !tools::ParseIPv4(o.multicastGroup, address) ||
                !tools::IsMulticast(address))
                return bad("a multicast address (224.0.0.0 to 239.255.255.255)");
        } else if (arg == "--command-port") {
            if (!intValue(0, 65535, o.commandPort)) return bad("a port 0 to 65535");
        } else if (arg == "--data-port") {
            if (!intValue(1, 65535, o.dataPort)) return bad("a port 1 to 65535");
        } else if (arg == "--unicast") {
            o.unicast = true;
        } else if (arg == "--protocol") {
            std::string text;
            const auto& versions = SupportedProtocols();
            if (!value(text) || std::find(versions.begin(), versions.end(), text) == versions.end())
                return bad("one of 1.0 2.0 2.1 2.2 2.3 2.5 3.0");
            o.protocol[0] = static_cast<uint8_t>(text[0] - '0');
            o.protocol[1] = static_cast<uint8_t>(text[2] - '0');
            o.protocol[2] = 0;
            o.protocol[3] = 0;
        } else if (arg == "--rate") {
            if (!intValue(1, 10000, o.scene.rate)) return bad("1 to 10000 frames per second");
        } else if (arg == "--rigid-bodies") {
            if (!intValue(0, MAX_RIGIDBODIES, o.scene.rigidBodies)) return bad("0 to 1000");
        } else if (arg == "--markers-per-body") {
            if (!intValue(0, MAX_RIGIDBODY_MARKERS, o.scene.markersPerBody)) return bad("0 to 10");
        } else if (arg == "--skeletons") {
            if (!intValue(0, MAX_SKELETONS, o.scene.skeletons)) return bad("0 to 100");
        } else if (arg == "--skeleton-bodies") {
            if (!intValue(1, MAX_SKELETON_RIGIDBODIES, o.scene.skeletonBodies)) return bad("1 to 200");
        } else if (arg == "--marker-sets") {
            if (!intValue(0, MAX_MARKERSETS, o.scene.markerSets)) return bad("0 to 200");
        } else if (arg == "--labeled-markers") {
            if (!intValue(0, MAX_LABELED_MARKERS, o.scene.labeledMarkers)) return bad("0 to 1000");
        } else if (arg == "--other-markers") {
            if (!intValue(0, MAX_FRAME_PAYLOAD / 12, o.scene.otherMarkers)) return bad("0 to 5458");
        } else if (arg == "--full") {
            o.full = true;
        } else if (arg == "--replay") {
            if (!value(o.replayFile) || o.replayFile.empty()) return bad("a file name");
        } else if (arg == "--frames") {
            std::string text;
            if (!value(text) || !ParseInt(text, 1, 2000000000L, o.frames)) return bad("a count of at least 1");
        } else if (arg == "--seconds") {
            std::string text;
            if (!value(text) || !ParseDouble(text, 0.001, 1e7, o.seconds)) return bad("a positive number of seconds");
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else {
            return fail("unknown option " + arg);
        }
    }
    if (o.full) o.scene = FullScene(o.scene, o.Version());
    if (o.replayFile.empty()) {
        std::string problem = ValidateScene(o.scene, o.Version());
        if (!problem.empty()) return fail(problem);
    }
    return 0;
}

}  // namespace kinlume::sim
