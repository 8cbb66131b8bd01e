#include "agents/oh_my_pi/configurator.hpp"

#include <algorithm>

#include "agents/config_run.hpp"
#include "agents/locations.hpp"
#include "backup/commit.hpp"
#include "formats/yaml_reader.hpp"
#include "formats/yaml_writer.hpp"
#include "lib/file_io.hpp"

namespace kelvara::agents::oh_my_pi {
namespace {

using formats::YamlNode;
using formats::YamlRef;

constexpr std::string_view PROVIDER = "kelvara";

constexpr const char* NOT_MIGRATED =
    "Oh My Pi still has models.json and has not migrated it yet. Start Oh My Pi once so it "
    "creates models.yml, then configure again; creating models.yml now would make Oh My Pi skip "
    "the migration and drop your existing providers.";

bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

// The provider mapping, keys in Oh My Pi's own order.
YamlRef provider_entry(const Environment& env, std::span<const std::string> models,
                       std::string_view api_key) {
    auto list = formats::yaml_sequence();
    for (const std::string& id : models) {
        auto model = formats::yaml_mapping();
        formats::set(*model, "id", skey(id));
        formats::set(*model, "name", skey(id));
        formats::append(*list, model);
    }
    auto entry = formats::yaml_mapping();
    formats::set(*entry, "baseUrl", skey(service_api_url(env)));
    formats::set(*entry, "apiKey", skey(std::string(api_key)));
    formats::set(*entry, "api",
                 skey(anthropic_style(models) ? "anthropic-messages" : "openai-completions"));
    formats::set(*entry, "models", list);
    return entry;
}

// The mapping under key: appended when absent, a null replaced by an empty
// mapping; anything else but a mapping is the error text given.
Result<YamlRef> mapping_member(YamlNode& root, std::string_view key, std::string_view error_text) {
    YamlRef member = formats::find_or_add(root, key, formats::yaml_mapping());
    if (member->is_null()) {
        member = formats::yaml_mapping();
        formats::set(root, key, member);
    }
    if (!member->is_mapping()) return err(std::string(error_text));
    return member;
}

}  // namespace

Result<YamlRef> read_mapping(const std::filesystem::path& path) {
    auto text = ConfigureRun::read_existing(path);
    if (!text) return err(text.error());
    if (!*text || blank(**text)) return formats::yaml_mapping();
    return formats::parse_yaml_mapping(*text, path);
}

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    auto models_file = models_path(env);
    if (!models_file) return err(models_file.error());
    if (!exists_following_links(*models_file) &&
        exists_following_links(models_file->parent_path() / "models.json"))
        return err(NOT_MIGRATED);
    auto dir = agent_dir(env);
    if (!dir) return err(dir.error());
    std::filesystem::path config_file = yml_or_yaml(*dir, "config");

    ConfigureRun run(env, "oh-my-pi");
    if (Status saved = run.backup(*models_file); !saved) return err(saved.error());
    if (Status saved = run.backup(config_file); !saved) return err(saved.error());

    auto models_root = read_mapping(*models_file);
    if (!models_root) return err(models_root.error());
    auto providers = mapping_member(**models_root, "providers", "providers must be a mapping");
    if (!providers) return err(providers.error());
    formats::set(**providers, PROVIDER, provider_entry(env, models, api_key));
    auto models_text = formats::render_yaml(**models_root);
    if (!models_text) return err(models_text.error());

    auto config_root = read_mapping(config_file);
    if (!config_root) return err(config_root.error());
    auto roles = mapping_member(**config_root, "modelRoles", "modelRoles must be a mapping");
    if (!roles) return err(roles.error());
    formats::set(**roles, "default", skey(std::string(PROVIDER) + "/" + models.front()));
    auto config_text = formats::render_yaml(**config_root);
    if (!config_text) return err(config_text.error());

    if (Status written = backup::commit_all(
            {{*models_file, std::move(*models_text)}, {config_file, std::move(*config_text)}});
        !written)
        return err(written.error());
    return run.result(std::string(MESSAGE));
}

}  // namespace kelvara::agents::oh_my_pi
