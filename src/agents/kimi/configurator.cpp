/*
 * Writes Kimi Code's config.toml: a provider table kelvara with the service URL and key, one model
 * table per chosen model, and a root default_model that names the first of them. Earlier model
 * tables whose keys are kelvara or start with kelvara- are removed before the new ones are
 * appended. A later run with fewer models therefore leaves none of the old tables behind.
 * configure_models finds the file and passes edit_config to apply_edits.
 */
#include "agents/kimi/configurator.hpp"

#include "agents/config_run.hpp"
#include "agents/locations.hpp"

namespace kelvara::agents::kimi {
namespace {

constexpr std::string_view kProvider = "kelvara";
constexpr std::int64_t kMaxContextSize = 128000;
constexpr std::int64_t kMaxOutputSize = 8192;

// "kelvara" and every key beginning with "kelvara-", whatever they hold.
bool ours(std::string_view key) {
    return key == kProvider || key.starts_with("kelvara-");
}

}  // namespace

std::string model_key(std::size_t n) {
    // n is 1-based: positions 1, 2 and 3 give kelvara, kelvara-2 and kelvara-3.
    return n == 1 ? std::string(kProvider) : std::string(kProvider) + "-" + std::to_string(n);
}

Status edit_config(formats::TomlDocument& config, std::span<const std::string> models,
                   std::string_view api_key, std::string_view api_url, bool anthropic) {
    if (Status table = config.check_table({"providers"}); !table) return table;
    const formats::TomlTable provider = {
        {"type", anthropic ? "anthropic" : "openai"},
        {"base_url", std::string(api_url)},
        {"api_key", std::string(api_key)},
    };
    // The provider table is replaced whole, so keys the user added to providers.kelvara do not
    // survive.
    if (Status replaced = config.replace_table({"providers"}, kProvider, provider); !replaced)
        return replaced;

    if (Status table = config.check_table({"models"}); !table) return table;
    // Removal comes before any append, so each new table is appended after every earlier table has
    // gone.
    if (Status removed = config.remove_entries({"models"}, ours); !removed) return removed;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const formats::TomlTable model = {
            {"provider", std::string(kProvider)},
            {"model", models[i]},
            {"display_name", models[i]},
            {"max_context_size", kMaxContextSize},
            {"max_output_size", kMaxOutputSize},
            {"capabilities", std::vector<std::string>{"tool_use"}},
        };
        // The i + 1 makes the first table kelvara, the key that default_model names below.
        if (Status added = config.append_table({"models"}, model_key(i + 1), model); !added)
            return added;
    }
    // The empty key path sets default_model at the document root, not inside a table.
    return config.set_value({}, "default_model", model_key(1));
}

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    auto path = config_path(env);
    if (!path) return err(path.error());
    auto edit = [&](formats::TomlDocument& config) {
        return edit_config(config, models, api_key, service_api_url(env), anthropic_style(models));
    };
    return apply_edits(env, kAgentId, {edit_toml(*path, edit)},
                       "Restart Kimi Code to use the new provider.");
}

}  // namespace kelvara::agents::kimi
