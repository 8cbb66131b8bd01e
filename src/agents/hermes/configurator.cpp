/*
 * Adds a custom provider named kelvara to Hermes' config.yaml and makes it the default model.
 * provider_entry builds the mapping from the chosen models and the key. add_provider puts that
 * mapping into the custom_providers list and fills the root model mapping. configure_models finds
 * the file and passes add_provider to apply_edits as a YAML edit that refuses a blank file. models
 * must hold at least one name, because front() is read.
 */
#include "agents/hermes/configurator.hpp"

#include <algorithm>

#include "agents/config_run.hpp"
#include "agents/locations.hpp"
#include "agents/provider_object.hpp"

namespace kelvara::agents::hermes {
namespace {

using formats::yaml_string;
using formats::YamlNode;
using formats::YamlRef;

constexpr std::string_view kProvider = "kelvara";
constexpr std::string_view kMessage = "Restart Hermes to use the new provider.";

// The custom provider entry, keys in Hermes' own order.
YamlRef provider_entry(const Environment& env, std::span<const std::string> models,
                       std::string_view api_key) {
    auto entry = formats::yaml_mapping();
    formats::set(*entry, "name", yaml_string(std::string(kProvider)));
    formats::set(*entry, "base_url", yaml_string(service_api_url(env)));
    formats::set(*entry, "api_key", yaml_string(std::string(api_key)));
    // The mode is chosen once from the whole list, so every model of the provider is called with
    // the same protocol.
    formats::set(*entry, "api_mode",
                 yaml_string(anthropic_style(models) ? "anthropic_messages" : "chat_completions"));
    // The first chosen model becomes the entry's own model, and the full list goes under models.
    formats::set(*entry, "model", yaml_string(models.front()));
    formats::set(*entry, "models", yaml_model_names(models));
    return entry;
}

// Only mapping items whose name equals kelvara match, so scalars and nested lists in
// custom_providers never match.
bool names_kelvara(const YamlNode& item) {
    if (!item.is_mapping()) return false;
    YamlRef name = formats::find(item, "name");
    return name && formats::scalar_equals(*name, kProvider);
}

// The first custom provider named "kelvara" is replaced whole where it
// stands (later ones and entries that are not mappings stay as they are), or
// one is appended; the root model mapping points at it.
Status add_provider(YamlNode& root, const Environment& env, std::span<const std::string> models,
                    std::string_view api_key) {
    YamlRef providers = formats::find_or_add(root, "custom_providers", formats::yaml_sequence());
    // A custom_providers key holding anything but a sequence stops the edit before any entry is
    // built or changed.
    if (!providers->is_sequence()) return err("custom_providers must be a list");

    YamlRef entry = provider_entry(env, models, api_key);
    auto found = std::find_if(providers->items.begin(), providers->items.end(),
                              [](const YamlRef& item) { return names_kelvara(*item); });
    if (found != providers->items.end()) {
        *found = entry;
        // The flow flag is cleared only when an entry is replaced in place; the append branch
        // leaves it as it was.
        providers->flow = false;
    } else {
        formats::append(*providers, entry);
    }

    YamlRef model = formats::find_or_add(root, "model", formats::yaml_mapping());
    if (!model->is_mapping()) return err("model must be a mapping");
    // The root model keys repeat the entry's values; for example, models [a, b] give default a,
    // provider kelvara and the same service URL.
    formats::set(*model, "default", yaml_string(models.front()));
    formats::set(*model, "provider", yaml_string(std::string(kProvider)));
    formats::set(*model, "base_url", yaml_string(service_api_url(env)));
    return {};
}

}  // namespace

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    auto path = config_path(env);
    if (!path) return err(path.error());
    auto edit = [&](YamlNode& root) { return add_provider(root, env, models, api_key); };
    // The single edit uses Blank::Refused, unlike the Oh My Pi files, which treat a blank file as
    // an empty mapping.
    return apply_edits(env, kAgentId, {edit_yaml(*path, Blank::Refused, edit)}, kMessage);
}

}  // namespace kelvara::agents::hermes
