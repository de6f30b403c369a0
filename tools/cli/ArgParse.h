// IPv4 addresses in dotted-quad form, as the tools take and print them.
#pragma once

#include <cstdint>
#include <string>

namespace kinlume::tools {

// A dotted quad into a 32-bit address in network byte order.
bool ParseIPv4(const std::string& text, uint32_t& address);
// "a.b.c.d" of an address in network byte order.
std::string FormatIPv4(uint32_t address);
// True for 224.0.0.0/4.
bool IsMulticast(uint32_t address);

}  // namespace kinlume::tools
