// Grok Build: config.toml names our model table as the default and as the
// model of session titles and summaries (models.default and
// models.session_summary = "kelvara"), and [model.kelvara] talks the Responses
// protocol to the service with the user's key. Only the first model is used.
#pragma once

#include <string>
#include <string_view>

#include "agents/configure.hpp"
#include "formats/toml_document.hpp"
#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::agents::grok_build {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "grok-build";

Result<ConfigureResult> configure(const Environment& env, std::string_view model,
                                  std::string_view api_key);

// The edits of config.toml: models.default and models.session_summary set,
// [model.kelvara] replaced whole.
Status edit_config(formats::TomlDocument& config, std::string_view model, std::string_view api_key,
                   std::string_view api_url);

}  // namespace kelvara::agents::grok_build
