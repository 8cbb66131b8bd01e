#include "agents/hermes/configurator.hpp"

#include <algorithm>

#include "agents/config_run.hpp"
#include "agents/locations.hpp"
#include "backup/atomic_write.hpp"
#include "formats/yaml_reader.hpp"
#include "formats/yaml_writer.hpp"

namespace kelvara::agents::hermes {
namespace {

using formats::YamlNode;
using formats::YamlRef;

constexpr std::string_view PROVIDER = "kelvara";

// The custom provider entry, keys in Hermes' own order.
YamlRef provider_entry(const Environment& env, std::span<const std::string> models,
                       std::string_view api_key) {
    auto model_names = formats::yaml_mapping();
    for (const std::string& id : models) {
        auto entry = formats::yaml_mapping();
        formats::set(*entry, "name", string_key(id));
        formats::set(*model_names, id, entry);
    }
    auto entry = formats::yaml_mapping();
    formats::set(*entry, "name", string_key(std::string(PROVIDER)));
    formats::set(*entry, "base_url", string_key(service_api_url(env)));
    formats::set(*entry, "api_key", string_key(std::string(api_key)));
    formats::set(*entry, "api_mode",
                 string_key(anthropic_style(models) ? "anthropic_messages" : "chat_completions"));
    formats::set(*entry, "model", string_key(models.front()));
    formats::set(*entry, "models", model_names);
    return entry;
}

bool names_kelvara(const YamlNode& item) {
    if (!item.is_mapping()) return false;
    YamlRef name = formats::find(item, "name");
    return name && formats::scalar_equals(*name, PROVIDER);
}

}  // namespace

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    auto path = config_path(env);
    if (!path) return err(path.error());

    ConfigureRun run(env, "hermes");
    auto text = run.backup_and_read(*path);
    if (!text) return err(text.error());
    auto root = formats::parse_yaml_mapping(*text, *path);
    if (!root) return err(root.error());

    YamlRef providers = formats::find_or_add(**root, "custom_providers", formats::yaml_sequence());
    if (!providers->is_sequence()) return err("custom_providers must be a list");

    // The first entry named "kelvara" is replaced whole where it stands;
    // later ones and entries that are not mappings stay as they are.
    YamlRef entry = provider_entry(env, models, api_key);
    auto found = std::find_if(providers->items.begin(), providers->items.end(),
                              [](const YamlRef& item) { return names_kelvara(*item); });
    if (found != providers->items.end()) {
        *found = entry;
        providers->flow = false;
    } else {
        formats::append(*providers, entry);
    }

    YamlRef model = formats::find_or_add(**root, "model", formats::yaml_mapping());
    if (!model->is_mapping()) return err("model must be a mapping");
    formats::set(*model, "default", string_key(models.front()));
    formats::set(*model, "provider", string_key(std::string(PROVIDER)));
    formats::set(*model, "base_url", string_key(service_api_url(env)));

    auto written = formats::render_yaml(**root);
    if (!written) return err(written.error());
    if (Status saved = backup::atomic_write(*path, *written); !saved) return err(saved.error());
    return run.result(std::string(MESSAGE));
}

}  // namespace kelvara::agents::hermes
