// Texts that come from the network, made safe for a terminal and for files
// people read: control characters (escape sequences included) and bytes that
// are not printable ASCII become "\xNN", and a backslash becomes "\\", so
// that the original bytes can always be read back: a name holding the four
// characters \x0A is written "\\x0A", a newline "\x0A".
#pragma once

#include <string>
#include <string_view>

namespace kinlume::tools {

std::string Sanitize(std::string_view text);

// A server-supplied name: its trailing padding removed, made safe.
std::string SanitizeName(std::string_view name);

}  // namespace kinlume::tools
