// Server-supplied names made into one level of an MQTT topic or one part of
// an OSC address. A name may hold any byte; what comes out holds only
// printable ASCII that the syntax allows, is never empty, and is short.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kinlume::bridge {

// MQTT: no '/', '+', '#' (level separator and wildcards), no NUL or control
// characters, no blanks, ASCII only; an empty name becomes "_".
std::string TopicLevel(std::string_view name);

// OSC: additionally none of the pattern characters "*?,[]{}" and no blanks.
std::string OscPart(std::string_view name);

// ID -> level for every ID: the made-up name, the ID itself when the server
// gave none, with "_<ID>" added where two IDs would share one level.
std::map<int32_t, std::string> UniqueLevels(const std::map<int32_t, std::string>& names, std::string (*clean)(std::string_view));

}  // namespace kinlume::bridge
