/*
 * Configures Oh My Pi through two YAML files in its agent directory. The models file gets
 * providers.kelvara, and the config file sets modelRoles.default to kelvara/{first model}.
 * configure_models first refuses to run while models.json has not yet been migrated to YAML. It
 * then passes both edits to apply_edits in one call, asking for every backup to be taken first.
 * mapping_member gives both edits the same handling of an absent or null parent key.
 */
#include "agents/oh_my_pi/configurator.hpp"

#include "agents/config_run.hpp"
#include "agents/locations.hpp"
#include "agents/provider_object.hpp"
#include "lib/file_io.hpp"

namespace kelvara::agents::oh_my_pi {
namespace {

using formats::yaml_string;
using formats::YamlNode;
using formats::YamlRef;

constexpr std::string_view kProvider = "kelvara";
constexpr std::string_view kMessage = "Restart Oh My Pi to use the new provider.";

constexpr const char* kNotMigrated =
    "Oh My Pi still has models.json and has not migrated it yet. Start Oh My Pi once so it "
    "creates models.yml, then configure again; creating models.yml now would make Oh My Pi skip "
    "the migration and drop your existing providers.";

// The provider mapping, keys in Oh My Pi's own order.
YamlRef provider_entry(const Environment& env, std::span<const std::string> models,
                       std::string_view api_key) {
    auto list = formats::yaml_sequence();
    // Each model id is written as both the id and the name of its entry.
    for (const std::string& id : models) {
        auto model = formats::yaml_mapping();
        formats::set(*model, "id", yaml_string(id));
        formats::set(*model, "name", yaml_string(id));
        formats::append(*list, model);
    }
    auto entry = formats::yaml_mapping();
    formats::set(*entry, "baseUrl", yaml_string(service_api_url(env)));
    formats::set(*entry, "apiKey", yaml_string(std::string(api_key)));
    formats::set(*entry, "api", yaml_string(std::string(completions_api(models))));
    formats::set(*entry, "models", list);
    return entry;
}

// The mapping under key: appended when absent, a null replaced by an empty
// mapping; anything else but a mapping is the error text given.
Result<YamlRef> mapping_member(YamlNode& root, std::string_view key, std::string_view error_text) {
    YamlRef member = formats::find_or_add(root, key, formats::yaml_mapping());
    // A key that is present with a null value, as in a bare "providers:", is replaced by an empty
    // mapping instead of failing the mapping check.
    if (member->is_null()) {
        member = formats::yaml_mapping();
        formats::set(root, key, member);
    }
    if (!member->is_mapping()) return err(std::string(error_text));
    return member;
}

// models file: providers.kelvara, replaced whole.
Status add_provider(YamlNode& root, const Environment& env, std::span<const std::string> models,
                    std::string_view api_key) {
    auto providers = mapping_member(root, "providers", "providers must be a mapping");
    if (!providers) return err(providers.error());
    // Setting kelvara replaces any earlier entry whole, while other providers are kept.
    formats::set(**providers, kProvider, provider_entry(env, models, api_key));
    return {};
}

// config file: the first model as the default role.
Status select_default(YamlNode& root, std::span<const std::string> models) {
    auto roles = mapping_member(root, "modelRoles", "modelRoles must be a mapping");
    if (!roles) return err(roles.error());
    // For example, models [m1, m2] give modelRoles.default kelvara/m1.
    formats::set(**roles, "default", yaml_string(std::string(kProvider) + "/" + models.front()));
    return {};
}

}  // namespace

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    auto models_file = models_path(env);
    if (!models_file) return err(models_file.error());
    // The run is refused only when neither models.yml nor models.yaml exists and models.json does;
    // once either YAML file exists, models.json is ignored.
    if (!exists_following_links(*models_file) &&
        exists_following_links(models_file->parent_path() / "models.json"))
        return err(kNotMigrated);
    // The agent directory is resolved again so that the config file is placed in the same folder
    // as the models file.
    auto dir = agent_dir(env);
    if (!dir) return err(dir.error());

    // Both files: a missing one, or one of white space only, is an empty
    // mapping.
    auto provider = [&](YamlNode& root) { return add_provider(root, env, models, api_key); };
    auto roles = [&](YamlNode& root) { return select_default(root, models); };
    // Each file picks .yml or .yaml on its own through yml_or_yaml, and both edits use
    // Blank::Empty.
    return apply_edits(env, kAgentId,
                       {edit_yaml(*models_file, Blank::Empty, provider),
                        edit_yaml(yml_or_yaml(*dir, "config"), Blank::Empty, roles)},
                       kMessage, {.backups = BackupOrder::AllFirst});
}

}  // namespace kelvara::agents::oh_my_pi
