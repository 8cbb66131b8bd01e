// The course of a configurator that edits one TOML file in place: backup,
// read (a missing file is an empty document) and refuse what does not parse,
// the agent's edits, the read-back check, one atomic write, the result.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "agents/configure.hpp"
#include "formats/toml_document.hpp"
#include "platform/environment.hpp"
#include "lib/result.hpp"

namespace kelvara::agents {

using TomlEdit = std::function<Status(formats::TomlDocument&)>;

// Nothing is written when a step fails; a backup already taken stays.
Result<ConfigureResult> rewrite_toml_config(const Environment& env, std::string_view agent_id,
                                            const std::filesystem::path& path, const TomlEdit& edit,
                                            std::string message);

}  // namespace kelvara::agents
