#include "agents/codex/configurator.hpp"

#include "agents/config_run.hpp"
#include "agents/locations.hpp"
#include "backup/commit.hpp"
#include "formats/json_file.hpp"
#include "formats/toml_file.hpp"
#include "lib/utf8.hpp"

namespace kelvara::agents::codex {
namespace {

constexpr std::string_view AGENT_ID = "codex";
constexpr std::string_view PROVIDER = "kelvara";
constexpr std::string_view PROFILE_PREFIX = "kelvara-";

// The sign-in material of the other modes, which must not win over the key.
constexpr std::string_view CREDENTIAL_KEYS[] = {"tokens", "last_refresh", "personal_access_token",
                                                "bedrock_api_key", "bedrock_access_keys"};

Result<std::string> edit_auth(const std::optional<std::string>& text,
                              const std::filesystem::path& path, std::string_view api_key) {
    Json auth = Json::object();
    if (text) {
        auto parsed = formats::parse_json(*text, path);
        if (!parsed) return err(parsed.error());
        if (!parsed->is_object()) return err(display_path(path) + " is not a JSON object");
        auth = std::move(*parsed);
    }
    auth["auth_mode"] = "apikey";
    auth["OPENAI_API_KEY"] = std::string(api_key);
    for (std::string_view key : CREDENTIAL_KEYS) auth.erase(std::string(key));
    return formats::render_json(auth);
}

}  // namespace

Status edit_config(formats::TomlDocument& config, std::span<const std::string> models,
                   std::string_view api_url) {
    if (Status set = config.set_value({}, "model_provider", std::string(PROVIDER)); !set)
        return set;
    if (Status set = config.set_value({}, "model", models.front()); !set) return set;

    if (Status table = config.check_table({"model_providers"}); !table) return table;
    const formats::TomlTable provider = {
        {"name", "Kelvara"},
        {"base_url", std::string(api_url)},
        {"wire_api", "responses"},
        {"requires_openai_auth", true},
    };
    if (Status replaced = config.replace_table({"model_providers"}, PROVIDER, provider); !replaced)
        return replaced;

    if (Status table = config.check_table({"profiles"}); !table) return table;
    auto ours = [](std::string_view key) { return key.starts_with(PROFILE_PREFIX); };
    if (Status removed = config.remove_entries({"profiles"}, ours); !removed) return removed;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const formats::TomlTable profile = {{"model", models[i]},
                                            {"model_provider", std::string(PROVIDER)}};
        const std::string name = std::string(PROFILE_PREFIX) + std::to_string(i + 1);
        if (Status added = config.append_table({"profiles"}, name, profile); !added) return added;
    }
    return {};
}

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    auto config_dir = codex_dir(env);
    if (!config_dir) return err(config_dir.error());
    auto auth_dir = codex_dir(env);
    if (!auth_dir) return err(auth_dir.error());
    const std::filesystem::path config_path = *config_dir / "config.toml";
    const std::filesystem::path auth_path = *auth_dir / "auth.json";

    ConfigureRun run(env, AGENT_ID);
    if (Status saved = run.backup(config_path); !saved) return err(saved.error());
    if (Status saved = run.backup(auth_path); !saved) return err(saved.error());

    auto config_text = ConfigureRun::read_existing(config_path);
    if (!config_text) return err(config_text.error());
    auto config = formats::parse_toml_file(*config_text, config_path);
    if (!config) return err(config.error());
    if (Status edited = edit_config(*config, models, service_api_url(env)); !edited)
        return err(edited.error());
    auto config_bytes = formats::render_toml_file(*config, config_path);
    if (!config_bytes) return err(config_bytes.error());

    auto auth_text = ConfigureRun::read_existing(auth_path);
    if (!auth_text) return err(auth_text.error());
    auto auth_bytes = edit_auth(*auth_text, auth_path, api_key);
    if (!auth_bytes) return err(auth_bytes.error());

    // auth.json first; a failed config.toml write puts it back as it was.
    Status written = backup::commit_all(
        {{auth_path, std::move(*auth_bytes)}, {config_path, std::move(*config_bytes)}});
    if (!written) return err(written.error());
    return run.result("Restart Codex to use the new gateway.");
}

}  // namespace kelvara::agents::codex
