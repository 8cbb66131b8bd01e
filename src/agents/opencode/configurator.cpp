#include "agents/opencode/configurator.hpp"

#include "agents/config_run.hpp"
#include "agents/locations.hpp"
#include "formats/json_file.hpp"

namespace kelvara::agents::opencode {
namespace {

constexpr std::string_view kMessage = "Restart OpenCode to use the new gateway.";
constexpr JsonReading kReading{.json5 = true, .reader = "JSON/JSONC"};

// The configuration schema that OpenCode publishes; only a new file names it.
constexpr std::string_view kSchemaUrl = "https://opencode.ai/config.json";

// One key per model id, each {"name": id}; a repeated id is listed once.
Json models_object(std::span<const std::string> models) {
    Json listed = Json::object();
    for (const std::string& id : models) listed[id] = {{"name", id}};
    return listed;
}

// The "kelvara" entry in the plural ("providers") or singular ("provider")
// shape.
Json provider_entry(bool plural, const Environment& env, std::span<const std::string> models,
                    std::string_view api_key) {
    Json connection = {{"baseURL", service_api_url(env)}, {"apiKey", api_key}};
    if (plural) {
        return {{"name", "Kelvara"},
                {"package", "@opencode/ai/providers/openai-compatible"},
                {"settings", std::move(connection)},
                {"models", models_object(models)}};
    }
    return {{"npm", "@ai-sdk/openai-compatible"},
            {"name", "Kelvara"},
            {"options", std::move(connection)},
            {"models", models_object(models)}};
}

Status edit(Json& root, const Environment& env, std::span<const std::string> models,
            std::string_view api_key) {
    root["model"] = "kelvara/" + models.front();
    auto plural_node = root.find("providers");
    bool plural = plural_node != root.end() && plural_node->is_object();
    std::string key = plural ? "providers" : "provider";
    auto providers = formats::object_member(root, key, key + " must be an object");
    if (!providers) return err(providers.error());
    (**providers)["kelvara"] = provider_entry(plural, env, models, api_key);
    if (plural) {
        // One "kelvara" only: an entry left in the singular shape goes.
        auto singular = root.find("provider");
        if (singular != root.end() && singular->is_object()) singular->erase("kelvara");
    }
    return {};
}

}  // namespace

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    auto path = config_path(env);
    if (!path) return err(path.error());
    auto add_provider = [&](Json& root) { return edit(root, env, models, api_key); };
    return apply_edits(env, kAgentId,
                       {edit_json(*path, kReading, add_provider, Json{{"$schema", kSchemaUrl}})},
                       kMessage);
}

}  // namespace kelvara::agents::opencode
