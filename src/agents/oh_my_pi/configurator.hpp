// Oh My Pi: a provider "kelvara" with all the chosen models in the models
// file, and the first model as the default role in the config file; both
// files are written together or not at all.
#pragma once

#include <string_view>

#include "agents/configurator.hpp"

namespace kelvara::agents::oh_my_pi {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "oh-my-pi";

// Stores providers.kelvara in the models file and modelRoles.default in the
// config file. Refuses to create a models file beside a models.json that
// Oh My Pi has not migrated yet.
ConfigureModels configure_models;

}  // namespace kelvara::agents::oh_my_pi
