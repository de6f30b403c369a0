// kinlume-view: the live stream as a 3D scene in the browser.
#include <csignal>
#include <cstdio>

#include "tools/view/ViewApp.h"

namespace {

std::atomic<bool> g_Interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void OnSignal(int) { g_Interrupted.store(true); }

}  // namespace

int main(int argc, char** argv) {
    kinlume::view::ViewOptions options;
    std::string message;
    int parsed = kinlume::view::ParseViewOptions(argc, argv, options, message);
    if (parsed == 1) {
        std::fputs(message.c_str(), stdout);
        return kinlume::view::EXIT_OK;
    }
    if (parsed != 0) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return kinlume::view::EXIT_USAGE;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return kinlume::view::RunView(options, g_Interrupted, stdout, stderr);
}
