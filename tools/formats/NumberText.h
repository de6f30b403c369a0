// Numbers as every output of the tools writes them in text: a value that
// came from a 32-bit float as the shortest text that reads back to the same
// float, and a time in seconds with nanosecond resolution, without the
// binary fraction's noise ("0.00835647", not "0.008356470000000001").
#pragma once

#include <string>

namespace kinlume::tools {

// std::to_chars of the float: "0.1", "1", "-2.5e-07"; "nan", "inf", "-inf"
// for the non-finite values (JSON writes null for those itself).
void AppendFloat(std::string& out, float value);
std::string FloatText(float value);

// The double that the float's shortest text names (0.1f -> 0.1), for a
// value that nlohmann writes: its dump() then gives the float's text.
double ShortestDouble(float value);

// Seconds to nine decimals, trailing zeros dropped: "0.00835647", "2.5", "0".
void AppendSeconds(std::string& out, double seconds);

}  // namespace kinlume::tools
