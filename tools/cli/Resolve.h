// Host names and dotted quads to IPv4 addresses.
#pragma once

#include <cstdint>
#include <string>

namespace kinlume::tools {

// Resolves a host name or a dotted quad to a dotted quad; false with `error`
// set when it names no IPv4 address.
bool ResolveIPv4(const std::string& name, std::string& dottedQuad, std::string& error);

}  // namespace kinlume::tools
