// The core object of the unicast connection type: no data socket and no data
// listener; frames and replies all arrive on the command socket.
#pragma once

#include "core/ClientCore.h"

namespace kinlume {

class UnicastClientCore : public ClientCore {
public:
    UnicastClientCore();

    int Initialize(char* localAddress, char* serverAddress, int commandPort, int dataPort) override;
    using ClientCore::Initialize;
    // Frames from the server's command port answer a poll; frames from any
    // other port are the stream and go to the data callback.
    void RunCommandListener() override;
};

}  // namespace kinlume
