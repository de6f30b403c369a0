// The JSON text messages of the /ws endpoint: the first message (server
// description and model definitions), later model definitions, and the
// stream's state. Every text from the server is cleaned here: control
// characters dropped, invalid UTF-8 replaced, length capped.
#pragma once

#include <kinlume/Axes.h>
#include <kinlume/KinlumeObjects.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace kinlume::view {

// A server-supplied text as it may reach a page: trailing blanks cut, control
// characters removed, at most 255 bytes, valid UTF-8.
std::string CleanText(std::string_view text);

// {"name", "version", "protocol", "address", "host"}; null members when the
// server has not answered.
nlohmann::json DescriptionJson(const KinlumeML::ServerDescription* description, const std::string& configuredAddress);

// [{"kind": "markerset" | "rigidbody" | "skeleton" | "unknown", ...}, ...],
// the offsets converted by `axes`.
nlohmann::json ModelsJson(const KinlumeML::DataDescriptorList& models, const AxisConversion& axes);

// The axes of the frames that `axes` converts to: {"name":
// "y_up_right_handed" ..., "to_display": the 3x3 matrix, row-major, that
// takes them to the display's Y-up right-handed axes}.
nlohmann::json AxesJson(const AxisConversion& axes);

std::string HelloMessage(const nlohmann::json& description, const nlohmann::json& models, const nlohmann::json& stream,
                         int displayRate, const nlohmann::json& axes);
std::string ModelsMessage(const nlohmann::json& models);
std::string DescriptionMessage(const nlohmann::json& description);
// {"type": "stream", "state": "waiting" | "streaming" | "stopped", "text": ...}
nlohmann::json StreamState(const std::string& state, const std::string& text);
std::string StreamMessage(const nlohmann::json& stream);

// Serialises without ever throwing on bad bytes.
std::string Dump(const nlohmann::json& value);

}  // namespace kinlume::view
