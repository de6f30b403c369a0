#include <sys/ioctl.h>
#include <unistd.h>

#include "tools/platform/Console.h"

namespace kinlume::tools {

bool IsTerminal(std::FILE* out) { return isatty(fileno(out)) != 0; }

bool TerminalSize(std::FILE* out, int& width, int& height) {
    winsize size{};
    const bool known = ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0;
    width = known ? size.ws_col : 80;
    height = known ? size.ws_row : 24;
    return known;
}

}  // namespace kinlume::tools
