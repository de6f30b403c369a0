// The simulator's scene and protocol options as CLI11 options, shared by
// kinlume-sim and by the clients' --simulate.
#pragma once

#include <string>

#include "tools/cli/CliFwd.h"
#include "tools/sim/SimOptions.h"

namespace kinlume::sim {

// Adds --protocol, the scene options, --full and --replay to `app` in `group`.
// `protocolText` receives the --protocol text; FinishSceneOptions applies it.
void AddSceneOptions(CLI::App& app, SimOptions& options, std::string& protocolText, const std::string& group);

// Applies --protocol and --full and checks the scene; returns "" or what is wrong.
std::string FinishSceneOptions(SimOptions& options, const std::string& protocolText);

// True when any option added by AddSceneOptions was given.
bool AnySceneOptionGiven(const CLI::App& app);

}  // namespace kinlume::sim
