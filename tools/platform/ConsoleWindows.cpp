#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>

#include "tools/platform/Console.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace kinlume::tools {

namespace {

HANDLE ConsoleOf(std::FILE* out) {
    const intptr_t handle = _get_osfhandle(_fileno(out));
    return handle == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

}  // namespace

bool IsTerminal(std::FILE* out) {
    const HANDLE console = ConsoleOf(out);
    DWORD mode = 0;
    // A pipe or a file has no console mode.
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) return false;
    // Consoles before Windows 10 take no escape sequences: those get the
    // one-line-per-second form.
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
        !SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
        return false;
    // The status table's text is UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    return true;
}

bool TerminalSize(std::FILE* out, int& width, int& height) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE console = ConsoleOf(out);
    const bool known = console != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(console, &info);
    width = known ? info.srWindow.Right - info.srWindow.Left + 1 : 80;
    height = known ? info.srWindow.Bottom - info.srWindow.Top + 1 : 24;
    if (width <= 0 || height <= 0) {
        width = 80;
        height = 24;
        return false;
    }
    return known;
}

}  // namespace kinlume::tools
