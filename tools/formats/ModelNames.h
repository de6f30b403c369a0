// The names of the model definitions, by the IDs that frames carry, for the
// recordings and the JSON lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace kinlume::stream {

// Names already made safe for a terminal or a file.
struct ModelNames {
    std::map<int32_t, std::string> bodies;                        // rigid body ID -> name
    std::map<int32_t, std::string> skeletons;                     // skeleton ID -> name
    std::map<std::pair<int32_t, int32_t>, std::string> segments;  // (skeleton ID, segment ID) -> name
};

}  // namespace kinlume::stream
