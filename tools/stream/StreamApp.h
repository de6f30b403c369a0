// The whole kinlume-stream run, apart from signal handling: open the
// recordings, connect through the object-model client and watch the one
// connection as every client tool does (tools/cli/Supervisor.h), print the
// server description and the model definitions, run --command, show the
// live status while recording, and stop on a limit or when `interrupted`
// becomes true.
#pragma once

#include <atomic>
#include <cstdio>

#include "tools/cli/ExitCodes.h"
#include "tools/stream/StreamOptions.h"

namespace kinlume::stream {

// Exit codes of kinlume-stream (see tools/cli/ExitCodes.h).
using tools::EXIT_INTERRUPTED;
using tools::EXIT_NO_CONNECTION;
using tools::EXIT_OK;
using tools::EXIT_REFUSED;
using tools::EXIT_USAGE;

int RunStream(const StreamOptions& options, const std::atomic<bool>& interrupted, std::FILE* out, std::FILE* err);

}  // namespace kinlume::stream
