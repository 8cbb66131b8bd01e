#include "agents/pi/configurator.hpp"

#include "agents/config_run.hpp"
#include "agents/locations.hpp"
#include "agents/provider_object.hpp"
#include "backup/commit.hpp"
#include "formats/json5.hpp"
#include "formats/json_file.hpp"

namespace kelvara::agents::pi {
namespace {

constexpr std::string_view kMessage = "Restart Pi to use the new provider.";

// Pi hands baseUrl to the client of the provider's style. The Anthropic
// client appends "/v1/messages" itself, so its base stops at "/api"; the
// OpenAI-style client appends only "/chat/completions".
std::string base_url(const Environment& env, std::span<const std::string> models) {
    return anthropic_style(models) ? env.service_base_url + "/api" : service_api_url(env);
}

// models.json with providers.kelvara replaced whole; other providers stay.
Result<std::string> edited_models(const std::filesystem::path& path, const Environment& env,
                                  std::span<const std::string> models, std::string_view api_key) {
    auto root = read_object(path);
    if (!root) return err(root.error());
    auto providers = formats::object_member(*root, "providers", "providers must be an object");
    if (!providers) return err(providers.error());
    Json provider = provider_object(env, models, api_key);
    provider["baseUrl"] = base_url(env, models);
    (**providers)["kelvara"] = std::move(provider);
    return formats::render_json(*root);
}

// settings.json with the provider and the first model as the defaults.
Result<std::string> edited_settings(const std::filesystem::path& path,
                                    std::span<const std::string> models) {
    auto root = read_object(path);
    if (!root) return err(root.error());
    (*root)["defaultProvider"] = "kelvara";
    (*root)["defaultModel"] = models.front();
    return formats::render_json(*root);
}

}  // namespace

Result<Json> read_object(const std::filesystem::path& path) {
    auto text = ConfigureRun::read_existing(path);
    if (!text) return err(text.error());
    return formats::parse_json5_object(*text, path, "JSON/JSON5");
}

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    auto dir = agent_dir(env);
    if (!dir) return err(dir.error());
    const std::filesystem::path models_path = *dir / "models.json";
    const std::filesystem::path settings_path = *dir / "settings.json";

    ConfigureRun run(env, "pi");
    if (Status saved = run.backup(models_path); !saved) return err(saved.error());
    if (Status saved = run.backup(settings_path); !saved) return err(saved.error());

    auto models_bytes = edited_models(models_path, env, models, api_key);
    if (!models_bytes) return err(models_bytes.error());
    auto settings_bytes = edited_settings(settings_path, models);
    if (!settings_bytes) return err(settings_bytes.error());

    Status written = backup::commit_all(
        {{models_path, std::move(*models_bytes)}, {settings_path, std::move(*settings_bytes)}});
    if (!written) return err(written.error());
    return run.result(std::string(kMessage));
}

}  // namespace kelvara::agents::pi
