// kinlume-sim: a simulated tracking server on this machine.
#include <cstdio>

#include "tools/cli/ExitCodes.h"
#include "tools/platform/Interrupt.h"
#include "tools/sim/SimServer.h"

int main(int argc, char** argv) {
    kinlume::sim::SimOptions options;
    std::string message;
    // A result of 1 is a successful early end whose message belongs on stdout; any other nonzero
    // result is a usage error.
    int parsed = kinlume::sim::ParseSimOptions(argc, argv, options, message);
    if (parsed == 1) {
        std::fputs(message.c_str(), stdout);
        return kinlume::tools::EXIT_OK;
    }
    if (parsed != 0) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return kinlume::tools::EXIT_USAGE;
    }

    // The first Ctrl-C stops the server in order; a second one ends it at once.
    const std::atomic<bool>& g_Interrupted = kinlume::tools::CatchInterrupts();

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
    // An interrupt only sets a flag and does not wake WaitFinished, so the wait is cut into 100 ms
    // slices and Ctrl-C is noticed at the end of the current one.
    while (!g_Interrupted && !server.WaitFinished(100)) {
    }
    // Stopped before the count is read: with both threads ended, the number printed is final.
    server.Stop();
    std::fprintf(stderr, "kinlume-sim: %llu frames sent\n", static_cast<unsigned long long>(server.FramesSent()));
    // Reads the flag again, so a Ctrl-C during Stop() also yields the interrupted exit code.
    return g_Interrupted ? kinlume::tools::EXIT_INTERRUPTED : kinlume::tools::EXIT_OK;
}
