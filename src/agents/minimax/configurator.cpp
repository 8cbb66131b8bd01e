#include "agents/minimax/configurator.hpp"

#include "agents/config_run.hpp"
#include "agents/locations.hpp"
#include "agents/minimax/config_lock.hpp"
#include "backup/atomic_write.hpp"
#include "formats/yaml_reader.hpp"
#include "formats/yaml_writer.hpp"
#include "lib/file_io.hpp"
#include "lib/os_error.hpp"

namespace kelvara::agents::minimax {
namespace {

using formats::YamlRef;

constexpr std::string_view PROVIDER = "kelvara";

// The provider mapping, keys in MiniMax Code's own order.
YamlRef provider_entry(const Environment& env, std::span<const std::string> models,
                       std::string_view api_key) {
    auto options = formats::yaml_mapping();
    formats::set(*options, "baseURL", skey(service_api_url(env)));
    formats::set(*options, "apiKey", skey(std::string(api_key)));
    auto model_names = formats::yaml_mapping();
    for (const std::string& id : models) {
        auto entry = formats::yaml_mapping();
        formats::set(*entry, "name", skey(id));
        formats::set(*model_names, id, entry);
    }
    auto entry = formats::yaml_mapping();
    formats::set(*entry, "kind", skey("custom"));
    formats::set(*entry, "enabled", formats::yaml_bool(true));
    formats::set(*entry, "api",
                 skey(anthropic_style(models) ? "anthropic-messages" : "openai-completions"));
    formats::set(*entry, "options", options);
    formats::set(*entry, "models", model_names);
    return entry;
}

// Everything between taking the lock and releasing it.
Result<ConfigureResult> configure_locked(const Environment& env, const std::filesystem::path& path,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    ConfigureRun run(env, "minimax-code");
    auto text = run.backup_and_read(path);
    if (!text) return err(text.error());
    auto root = formats::parse_yaml_mapping(*text, path);
    if (!root) return err(root.error());

    YamlRef providers = formats::find_or_add(**root, "custom_provider", formats::yaml_mapping());
    if (!providers->is_mapping()) return err("custom_provider must be a mapping");
    formats::set(*providers, PROVIDER, provider_entry(env, models, api_key));
    formats::set(**root, "defaultModel",
                 skey("custom_provider:" + std::string(PROVIDER) + "/" + models.front()));

    auto written = formats::render_yaml(**root);
    if (!written) return err(written.error());
    if (Status saved = backup::atomic_write(path, *written); !saved) return err(saved.error());
    return run.result(std::string(MESSAGE));
}

}  // namespace

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    auto dir = config_dir(env);
    if (!dir) return err(dir.error());
    std::filesystem::path path = *dir / "config.yaml";

    if (int error = create_dir_all(path.parent_path()))
        return err("cannot create MiniMax Code config directory: " + os_error(error));
    auto lock = acquire_config_lock(path);
    if (!lock) return err(lock.error());
    // The lock goes away with this scope, on every return below.
    return configure_locked(env, path, models, api_key);
}

}  // namespace kelvara::agents::minimax
