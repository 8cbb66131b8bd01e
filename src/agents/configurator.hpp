// The configure function shared by the agents that talk to the service
// directly: given the chosen models and the user's API key. Each of their
// headers declares it as `ConfigureModels configure_models;` and defines it
// with this signature in its configurator.cpp.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "agents/configure.hpp"
#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::agents {

using ConfigureModels = Result<ConfigureResult>(const Environment& env,
                                                std::span<const std::string> models,
                                                std::string_view api_key);

}  // namespace kelvara::agents
