// Small, strict parsers for command-line values: the whole text must be a
// number in range, or a dotted-quad IPv4 address.
#pragma once

#include <cstdint>
#include <string>

namespace kinlume::tools {

bool ParseInt(const std::string& text, long minValue, long maxValue, long& value);
bool ParseDouble(const std::string& text, double minValue, double maxValue, double& value);
// A dotted quad into a 32-bit address in network byte order.
bool ParseIPv4(const std::string& text, uint32_t& address);
// "a.b.c.d" of an address in network byte order.
std::string FormatIPv4(uint32_t address);
// True for 224.0.0.0/4.
bool IsMulticast(uint32_t address);

}  // namespace kinlume::tools
