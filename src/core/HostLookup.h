// Reverse lookup of the server's host name.
//
// A lookup may wait for a name server for seconds, so no stop waits for it:
// it runs on a thread of its own that holds a share of the server state and
// nothing else of the client, writes the name found there (unless the
// connection has been started again since), and ends.
#pragma once

#include <memory>

#include "core/ServerState.h"

namespace kinlume {

// Starts a lookup of server's current host address, unless one is still
// running for this state. Returns whether a lookup was started.
bool StartHostLookup(const std::shared_ptr<ServerState>& server);

}  // namespace kinlume
