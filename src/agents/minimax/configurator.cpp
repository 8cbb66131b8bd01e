/*
 * Configures MiniMax Code's config.yaml with a custom provider kelvara and a defaultModel that
 * names its first model. provider_entry builds the provider mapping, and add_provider stores it
 * under custom_provider and sets defaultModel. configure_models resolves the folder, creates it,
 * and takes the directory lock that a running MiniMax Code holds on the file. Only after that does
 * it run the YAML edit through apply_edits.
 */
#include "agents/minimax/configurator.hpp"

#include "agents/config_run.hpp"
#include "agents/locations.hpp"
#include "agents/minimax/config_lock.hpp"
#include "agents/provider_object.hpp"
#include "lib/file_io.hpp"
#include "lib/os_error.hpp"

namespace kelvara::agents::minimax {
namespace {

using formats::yaml_string;
using formats::YamlNode;
using formats::YamlRef;

constexpr std::string_view kProvider = "kelvara";
constexpr std::string_view kMessage = "Restart MiniMax Code to use the new provider.";

// The provider mapping, keys in MiniMax Code's own order.
YamlRef provider_entry(const Environment& env, std::span<const std::string> models,
                       std::string_view api_key) {
    auto options = formats::yaml_mapping();
    formats::set(*options, "baseURL", yaml_string(service_api_url(env)));
    formats::set(*options, "apiKey", yaml_string(std::string(api_key)));
    auto entry = formats::yaml_mapping();
    formats::set(*entry, "kind", yaml_string("custom"));
    formats::set(*entry, "enabled", formats::yaml_bool(true));
    // completions_api is given the whole list, so one api value serves every model of the
    // provider.
    formats::set(*entry, "api", yaml_string(std::string(completions_api(models))));
    formats::set(*entry, "options", options);
    formats::set(*entry, "models", yaml_model_names(models));
    return entry;
}

// custom_provider.kelvara (replaced in place when it is there) and
// defaultModel pointing at its first model.
Status add_provider(YamlNode& root, const Environment& env, std::span<const std::string> models,
                    std::string_view api_key) {
    YamlRef providers = formats::find_or_add(root, "custom_provider", formats::yaml_mapping());
    // A custom_provider that is present but is not a mapping stops the edit before anything is
    // stored.
    if (!providers->is_mapping()) return err("custom_provider must be a mapping");
    // Only the kelvara key is set; other providers under custom_provider stay as they were.
    formats::set(*providers, kProvider, provider_entry(env, models, api_key));
    formats::set(root, "defaultModel",
                 yaml_string("custom_provider:" + std::string(kProvider) + "/" + models.front()));
    return {};
}

}  // namespace

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    auto dir = config_dir(env);
    if (!dir) return err(dir.error());
    std::filesystem::path path = *dir / "config.yaml";

    // The folder must exist before the lock, because the lock is a directory created beside
    // config.yaml.
    if (int error = create_dir_all(path.parent_path()))
        return err("cannot create MiniMax Code config directory: " + os_error(error));
    // A lock that is still live makes the whole run fail before the file is read.
    auto lock = acquire_config_lock(path);
    if (!lock) return err(lock.error());
    // The lock goes away with this scope, after the step has written.
    auto edit = [&](YamlNode& root) { return add_provider(root, env, models, api_key); };
    return apply_edits(env, kAgentId, {edit_yaml(path, Blank::Refused, edit)}, kMessage);
}

}  // namespace kelvara::agents::minimax
