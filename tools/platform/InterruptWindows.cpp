// Ctrl-C, Ctrl-Break and the console being closed, through the console's
// control handler (which Windows runs on a thread of its own).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>

#include "tools/cli/ExitCodes.h"
#include "tools/platform/Interrupt.h"

namespace kinlume::tools {

namespace {

std::atomic<bool> g_Interrupted{false};

BOOL WINAPI OnControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            if (g_Interrupted.exchange(true)) std::_Exit(EXIT_INTERRUPTED);
            // Handled: the process goes on and ends its run in order. (For a
            // closed console Windows ends it after a few seconds anyway.)
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

const std::atomic<bool>& CatchInterrupts() {
    SetConsoleCtrlHandler(OnControl, TRUE);
    return g_Interrupted;
}

void IgnoreBrokenPipes() {}

}  // namespace kinlume::tools
