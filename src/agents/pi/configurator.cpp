#include "agents/pi/configurator.hpp"

#include "agents/config_run.hpp"
#include "agents/locations.hpp"
#include "agents/provider_object.hpp"
#include "formats/json_file.hpp"

namespace kelvara::agents::pi {
namespace {

constexpr std::string_view kMessage = "Restart Pi to use the new provider.";

// Both files: JSON5 (plain JSON included); an empty file is refused.
constexpr JsonReading kReading{.json5 = true, .reader = "JSON/JSON5"};

// Pi hands baseUrl to the client of the provider's style. The Anthropic
// client appends "/v1/messages" itself, so its base stops at "/api"; the
// OpenAI-style client appends only "/chat/completions".
std::string base_url(const Environment& env, std::span<const std::string> models) {
    return anthropic_style(models) ? env.service_base_url + "/api" : service_api_url(env);
}

// models.json: providers.kelvara replaced whole; other providers stay.
Status add_provider(Json& root, const Environment& env, std::span<const std::string> models,
                    std::string_view api_key) {
    auto providers = formats::object_member(root, "providers", "providers must be an object");
    if (!providers) return err(providers.error());
    Json provider = provider_object(env, models, api_key);
    provider["baseUrl"] = base_url(env, models);
    (**providers)["kelvara"] = std::move(provider);
    return {};
}

// settings.json: the provider and the first model as the defaults.
Status select_defaults(Json& root, std::span<const std::string> models) {
    root["defaultProvider"] = "kelvara";
    root["defaultModel"] = models.front();
    return {};
}

}  // namespace

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    auto dir = agent_dir(env);
    if (!dir) return err(dir.error());
    auto provider = [&](Json& root) { return add_provider(root, env, models, api_key); };
    auto defaults = [&](Json& root) { return select_defaults(root, models); };
    return apply_edits(env, kAgentId,
                       {edit_json(*dir / "models.json", kReading, provider),
                        edit_json(*dir / "settings.json", kReading, defaults)},
                       kMessage, {.backups = BackupOrder::AllFirst});
}

}  // namespace kelvara::agents::pi
