// The core object of the unicast connection type: no data socket and no data
// listener; frames and replies all arrive on the command socket.
#pragma once

#include "core/ClientCore.h"

namespace kinlume {

class UnicastClientCore : public ClientCore {
public:
    // Frames from the server's command port answer a poll; frames from any
    // other port are the stream and go to the data callback.
    void RunCommandListener(ListenerControl& control) override;

protected:
    ChannelSetup Channels() const override;
};

}  // namespace kinlume
