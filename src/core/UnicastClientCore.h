// The core object of the unicast connection type: no data socket and no data
// listener; frames and replies all arrive on the command socket, where frames
// from the server's command port answer a poll while one is outstanding and
// all others are the stream.
#pragma once

#include "core/ClientCore.h"

namespace kinlume {

class UnicastClientCore : public ClientCore {
protected:
    ChannelSetup Channels() const override;
};

}  // namespace kinlume
