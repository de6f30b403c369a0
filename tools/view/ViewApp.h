// The whole kinlume-view run, apart from signal handling: start the page's
// server, connect through the object-model client (or to a simulated server
// in this process), hand frames, the description and the model definitions
// to the pages, reconnect when the stream stops, and end when `interrupted`
// becomes true, --seconds have passed or no server answered within
// --connect-timeout. Returns one of the tools' exit codes.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>

#include "tools/view/ViewOptions.h"

namespace kinlume::view {

class HttpServer;

// Called once the page is served, before the connection starts (tests use it
// to find the server).
using ServingHook = std::function<void(HttpServer&)>;

int RunView(const ViewOptions& options, const std::atomic<bool>& interrupted, std::FILE* out, std::FILE* err,
            const ServingHook& serving = {});

}  // namespace kinlume::view
