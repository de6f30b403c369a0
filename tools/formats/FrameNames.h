// The names that the model definitions give the frames' IDs, made safe for
// text (see Sanitize.h), for every recorder and output; and the same names
// made into one level of an MQTT topic or one part of an OSC address. A
// name may hold any byte; a level holds only printable ASCII that its
// syntax allows, is never empty, and is short.
#pragma once

#include <kinlume/KinlumeObjects.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinlume::tools {

struct FrameNames {
    std::map<int32_t, std::string> bodies;                          // rigid body ID -> name
    std::map<int32_t, std::string> skeletons;                       // skeleton ID -> name
    std::map<std::pair<int32_t, int32_t>, std::string> segments;    // (skeleton ID, segment ID) -> name
    std::map<std::pair<int32_t, int32_t>, int32_t> segmentParents;  // (skeleton ID, segment ID) -> parent segment ID
    std::map<std::string, std::vector<std::string>> setMarkers;     // marker set name (as sent) -> marker names
};

FrameNames NamesFromModels(const KinlumeML::DataDescriptorList& models);

// MQTT: no '/', '+', '#' (level separator and wildcards), no NUL or control
// characters, no blanks, ASCII only; an empty name becomes "_".
std::string TopicLevel(std::string_view name);

// OSC: additionally none of the pattern characters "*?,[]{}" and no blanks.
std::string OscPart(std::string_view name);

// ID -> level for every ID: the made-up name, the ID itself when the server
// gave none, with "_<ID>" added where two IDs would share one level.
std::map<int32_t, std::string> UniqueLevels(const std::map<int32_t, std::string>& names, std::string (*clean)(std::string_view));

}  // namespace kinlume::tools
