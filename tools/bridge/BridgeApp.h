// The whole kinlume-bridge run, apart from signal handling: connect and
// watch the connection as every client tool does (tools/cli/Supervisor.h),
// hand every frame to the outputs, keep their retained description and
// models current, report drops once a second, and stop on a limit, a fatal
// output error, or when `interrupted` becomes true.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>

#include "tools/bridge/BridgeOptions.h"

namespace kinlume::bridge {

// Called once every output has started, with the Foxglove port (0 without).
using StartedHook = std::function<void(uint16_t foxglovePort)>;

int RunBridge(const BridgeOptions& options, const std::atomic<bool>& interrupted, std::FILE* out, std::FILE* err,
              const StartedHook& started = {});

}  // namespace kinlume::bridge
