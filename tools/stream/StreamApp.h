// The whole kinlume-stream run, apart from signal handling: connect through
// the object-model client, print the server description and the model
// definitions, show the live status, record, and stop on a limit or when
// `interrupted` becomes true.
#pragma once

#include <atomic>
#include <cstdio>

#include "tools/stream/StreamOptions.h"

namespace kinlume::stream {

// Exit codes of kinlume-stream.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;     // no connection, a failed request or recording
inline constexpr int EXIT_USAGE = 2;      // bad arguments

int RunStream(const StreamOptions& options, const std::atomic<bool>& interrupted, std::FILE* out, std::FILE* err);

}  // namespace kinlume::stream
