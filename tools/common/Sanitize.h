// Texts that come from the network, made safe for a terminal and for files
// people read: control characters (escape sequences included) and bytes that
// are not printable ASCII become "\xNN".
#pragma once

#include <string>
#include <string_view>

namespace kinlume::tools {

std::string Sanitize(std::string_view text);

}  // namespace kinlume::tools
