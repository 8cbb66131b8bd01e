/*
 * Points Codex at the service by editing two files: config.toml gets a provider entry, root
 * defaults and one numbered profile per model, and auth.json is switched to API-key sign-in.
 * configure_models builds one edit per file and hands both to apply_edits, which backs up both
 * before either is read and writes auth.json before config.toml. edit_config runs its TOML steps
 * in a fixed order (root keys, the provider table, then the profiles), and the first failing
 * step's Status ends it.
 */
#include "agents/codex/configurator.hpp"

#include "agents/config_run.hpp"
#include "agents/locations.hpp"

namespace kelvara::agents::codex {
namespace {

constexpr std::string_view kProvider = "kelvara";
constexpr std::string_view kProfilePrefix = "kelvara-";

// The sign-in material of the other modes, which must not win over the key.
constexpr std::string_view kCredentialKeys[] = {"tokens", "last_refresh", "personal_access_token",
                                                "bedrock_api_key", "bedrock_access_keys"};

// auth.json is strict JSON: a byte-order mark and a blank file are refused.
constexpr JsonReading kAuthReading{.not_object = " is not a JSON object"};

// Sets the mode and key, then erases each other mode's credential. Erasing a key that is absent
// does nothing, so the same edit works on a fresh empty object.
Status edit_auth(Json& auth, std::string_view api_key) {
    auth["auth_mode"] = "apikey";
    auth["OPENAI_API_KEY"] = std::string(api_key);
    for (std::string_view key : kCredentialKeys) auth.erase(std::string(key));
    return {};
}

}  // namespace

Status edit_config(formats::TomlDocument& config, std::span<const std::string> models,
                   std::string_view api_url) {
    if (Status set = config.set_value({}, "model_provider", std::string(kProvider)); !set)
        return set;
    // front() needs a non-empty list; validate_models refuses an empty one before a configurator
    // is run through configure.
    if (Status set = config.set_value({}, "model", models.front()); !set) return set;

    // Each step returns at its first failure, so a refusal leaves the later steps undone.
    if (Status table = config.check_table({"model_providers"}); !table) return table;
    const formats::TomlTable provider = {
        {"name", "Kelvara"},
        {"base_url", std::string(api_url)},
        {"wire_api", "responses"},
        {"requires_openai_auth", true},
    };
    if (Status replaced = config.replace_table({"model_providers"}, kProvider, provider); !replaced)
        return replaced;

    if (Status table = config.check_table({"profiles"}); !table) return table;
    // Every profile whose name starts with "kelvara-" is dropped before the new set is appended,
    // so profiles from an earlier run with more models do not linger; profiles with other names
    // stay.
    auto ours = [](std::string_view key) { return key.starts_with(kProfilePrefix); };
    if (Status removed = config.remove_entries({"profiles"}, ours); !removed) return removed;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const formats::TomlTable profile = {{"model", models[i]},
                                            {"model_provider", std::string(kProvider)}};
        // Names count from 1: three models give kelvara-1, kelvara-2 and kelvara-3, and kelvara-1
        // holds the same model as the root default.
        const std::string name = std::string(kProfilePrefix) + std::to_string(i + 1);
        if (Status added = config.append_table({"profiles"}, name, profile); !added) return added;
    }
    return {};
}

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    auto dir = codex_dir(env);
    if (!dir) return err(dir.error());
    // Both lambdas capture by reference, which holds because apply_edits calls them before
    // configure_models returns.
    auto config = [&](formats::TomlDocument& document) {
        return edit_config(document, models, service_api_url(env));
    };
    auto auth = [&](Json& root) { return edit_auth(root, api_key); };
    // auth.json is written first; a failed config.toml write puts it back as
    // it was.
    return apply_edits(env, kAgentId,
                       {edit_toml(*dir / "config.toml", config),
                        edit_json(*dir / "auth.json", kAuthReading, auth)},
                       "Restart Codex to use the new gateway.",
                       {.backups = BackupOrder::AllFirst, .writes = WriteOrder::Reversed});
}

}  // namespace kelvara::agents::codex
