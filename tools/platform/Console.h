// The terminal a tool writes its status to: whether the output is one, its
// size, and (on Windows) turning on the escape sequences the status table
// uses. The one place where the tools' console differs between systems.
#pragma once

#include <cstdio>

namespace kinlume::tools {

// True when `out` is a terminal that takes escape sequences; on Windows the
// console's virtual-terminal mode is turned on here (false where it cannot be).
bool IsTerminal(std::FILE* out);
// The terminal's columns and rows; false (80 x 24 given) when unknown.
bool TerminalSize(std::FILE* out, int& width, int& height);

}  // namespace kinlume::tools
