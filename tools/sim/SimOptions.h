// Options of kinlume-sim, parsed from the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kinlume/KinlumeVersion.h>

#include "protocol/FrameDecoder.h"
#include "tools/sim/Scene.h"

namespace kinlume::sim {

struct SimOptions {
    std::string local = "127.0.0.1";          // interface of both sockets
    int commandPort = DEFAULT_COMMAND_PORT;   // 0: any free port
    int dataPort = DEFAULT_DATA_PORT;         // multicast destination port
    std::string multicastGroup = DEFAULT_MULTICAST_GROUP;
    bool unicast = false;                     // stream to every client that pinged
    uint8_t protocol[4] = {KINLUME_VERSION_MAJOR, KINLUME_VERSION_MINOR,  // protocol version played:
                           KINLUME_VERSION_PATCH, KINLUME_VERSION_REVISION};  // the client's own by default
    SceneConfig scene;
    bool full = false;                        // the largest scene that fits a datagram
    std::string replayFile;                   // replay a raw recording instead of a scene
    int replayDelayMs = 500;                  // from the first ping to the first replayed frame
    long frames = 0;                          // stop after this many frames (0: no limit)
    double seconds = 0;                       // stop after this long (0: no limit)
    bool quiet = false;                       // no per-client log lines
    double clientTimeout = 0;                 // unicast: drop a client silent this long (0: never)
    int maxClients = 64;                      // unicast: clients streamed to at once

    ProtocolVersion Version() const { return {protocol[0], protocol[1]}; }
};

// The versions the simulator plays, as accepted by --protocol.
const std::vector<std::string>& SupportedProtocols();

// Parses argv[1..]. Returns 0 when the options are usable, 1 for --help or
// --version (the text in `message`), 2 on an error (reason in `message`).
int ParseSimOptions(int argc, const char* const* argv, SimOptions& options, std::string& message);

std::string SimUsage();

}  // namespace kinlume::sim
