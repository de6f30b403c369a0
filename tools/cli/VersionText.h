// A version as the tools show it: its parts joined by dots ("4.1.0.0").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kinlume::tools {

std::string VersionText(const std::vector<int32_t>& parts);

}  // namespace kinlume::tools
