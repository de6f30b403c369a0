// The retained server description and model definitions as JSON, and the
// model names the outputs put into topics and addresses, from the native
// records. Every server-supplied text is cleaned (no control characters,
// valid UTF-8, length capped).
#pragma once

#include <kinlume/KinlumeTypes.h>

#include <nlohmann/json.hpp>

#include "tools/bridge/Output.h"

namespace kinlume::bridge {

// {"name", "version", "protocol", "address", "host"}.
nlohmann::json ServerDescriptionJson(const sServerDescription& description);

// [{"kind": "markerset" | "rigidbody" | "skeleton" | "unknown", ...}, ...]
nlohmann::json ModelsJson(const sDataDescriptions* models);

ModelNames NamesOf(const sDataDescriptions* models);

}  // namespace kinlume::bridge
