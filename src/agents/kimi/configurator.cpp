#include "agents/kimi/configurator.hpp"

#include "agents/locations.hpp"
#include "agents/toml_config.hpp"

namespace kelvara::agents::kimi {
namespace {

constexpr std::string_view AGENT_ID = "kimi-code";
constexpr std::string_view PROVIDER = "kelvara";
constexpr std::int64_t MAX_CONTEXT_SIZE = 128000;
constexpr std::int64_t MAX_OUTPUT_SIZE = 8192;

// "kelvara" and every key beginning with "kelvara-", whatever they hold.
bool ours(std::string_view key) {
    return key == PROVIDER || key.starts_with("kelvara-");
}

}  // namespace

Status ensure_table(const formats::TomlDocument& config, std::string_view key) {
    return config.check_table({std::string(key)});
}

std::string model_key(std::size_t n) {
    return n == 1 ? std::string(PROVIDER) : std::string(PROVIDER) + "-" + std::to_string(n);
}

Status edit_config(formats::TomlDocument& config, std::span<const std::string> models,
                   std::string_view api_key, std::string_view api_url, bool anthropic) {
    if (Status table = ensure_table(config, "providers"); !table) return table;
    const formats::TomlTable provider = {
        {"type", anthropic ? "anthropic" : "openai"},
        {"base_url", std::string(api_url)},
        {"api_key", std::string(api_key)},
    };
    if (Status replaced = config.replace_table({"providers"}, PROVIDER, provider); !replaced)
        return replaced;

    if (Status table = ensure_table(config, "models"); !table) return table;
    if (Status removed = config.remove_entries({"models"}, ours); !removed) return removed;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const formats::TomlTable model = {
            {"provider", std::string(PROVIDER)},
            {"model", models[i]},
            {"display_name", models[i]},
            {"max_context_size", MAX_CONTEXT_SIZE},
            {"max_output_size", MAX_OUTPUT_SIZE},
            {"capabilities", std::vector<std::string>{"tool_use"}},
        };
        if (Status added = config.append_table({"models"}, model_key(i + 1), model); !added)
            return added;
    }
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
    return rewrite_toml_config(env, AGENT_ID, *path, edit,
                               "Restart Kimi Code to use the new provider.");
}

}  // namespace kelvara::agents::kimi
