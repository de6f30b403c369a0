// kinlume-sim: a simulated tracking server on this machine.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "tools/common/CommandLine.h"
#include "tools/sim/SimServer.h"

namespace {

volatile std::sig_atomic_t g_Interrupted = 0;

// The first Ctrl-C stops the server in order; a second one ends it at once.
void OnSignal(int) {
    if (g_Interrupted) _exit(kinlume::tools::EXIT_INTERRUPTED);
    g_Interrupted = 1;
}

}  // namespace

int main(int argc, char** argv) {
    kinlume::sim::SimOptions options;
    std::string message;
    int parsed = kinlume::sim::ParseSimOptions(argc, argv, options, message);
    if (parsed == 1) {
        std::fputs(message.c_str(), stdout);
        return kinlume::tools::EXIT_OK;
    }
    if (parsed != 0) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return kinlume::tools::EXIT_USAGE;
    }

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    kinlume::sim::SimServer server(options, [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
    });
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "kinlume-sim: %s\n", error.c_str());
        return kinlume::tools::EXIT_NO_CONNECTION;
    }
    if (!server.ReplayWarning().empty()) std::fprintf(stderr, "kinlume-sim: warning: %s\n", server.ReplayWarning().c_str());
    std::fprintf(stderr, "%s\nkinlume-sim: Ctrl-C stops\n", server.Summary().c_str());
    while (!g_Interrupted && !server.WaitFinished(100)) {
    }
    server.Stop();
    std::fprintf(stderr, "kinlume-sim: %llu frames sent\n", static_cast<unsigned long long>(server.FramesSent()));
    return g_Interrupted ? kinlume::tools::EXIT_INTERRUPTED : kinlume::tools::EXIT_OK;
}
