/*
 * Points Grok Build's config.toml at the local service. edit_config sets models.default and
 * models.session_summary to one fixed table name and rewrites that table under model with the
 * chosen model, URL and key. configure finds the file and passes the edit to apply_edits with a
 * restart message. The table's context window is always 128000.
 */
#include "agents/grok_build/configurator.hpp"

#include "agents/config_run.hpp"
#include "agents/locations.hpp"

namespace kelvara::agents::grok_build {
namespace {

constexpr std::string_view kModelKey = "kelvara";
constexpr std::int64_t kContextWindow = 128000;

}  // namespace

Status edit_config(formats::TomlDocument& config, std::string_view model, std::string_view api_key,
                   std::string_view api_url) {
    // Each step returns its Status at the first failure, so a failed check or set leaves the keys
    // after it unwritten.
    if (Status table = config.check_table({"models"}); !table) return table;
    if (Status set = config.set_value({"models"}, "default", std::string(kModelKey)); !set)
        return set;
    // Session titles and summaries use their own model, which would otherwise
    // be the agent's built-in one, called at the service with the user's key.
    if (Status set = config.set_value({"models"}, "session_summary", std::string(kModelKey)); !set)
        return set;
    if (Status table = config.check_table({"model"}); !table) return table;
    const formats::TomlTable entry = {
        {"model", std::string(model)}, {"base_url", std::string(api_url)},
        {"name", "Kelvara"},           {"api_key", std::string(api_key)},
        {"api_backend", "responses"},  {"context_window", kContextWindow},
    };
    // The table is keyed by kModelKey, the same name both models entries hold, so those entries
    // resolve to this table.
    return config.replace_table({"model"}, kModelKey, entry);
}

Result<ConfigureResult> configure(const Environment& env, std::string_view model,
                                  std::string_view api_key) {
    // A path error, such as a home directory that cannot be resolved, is returned before any file
    // is read.
    auto path = config_path(env);
    if (!path) return err(path.error());
    auto edit = [&](formats::TomlDocument& config) {
        return edit_config(config, model, api_key, service_api_url(env));
    };
    return apply_edits(env, kAgentId, {edit_toml(*path, edit)},
                       "Restart Grok Build to use the new gateway.");
}

}  // namespace kelvara::agents::grok_build
