#include "agents/openclaw/configurator.hpp"

#include "agents/config_run.hpp"
#include "agents/locations.hpp"
#include "agents/provider_object.hpp"
#include "formats/json_file.hpp"

namespace kelvara::agents::openclaw {
namespace {

constexpr std::string_view kMessage = "Restart OpenClaw (or its gateway) to use the new provider.";
constexpr JsonReading kReading{.json5 = true, .reader = "JSON5"};

using formats::object_member;

// models.mode ("merge" unless set), models.providers.kelvara (its own keys
// replaced, any others kept) and agents.defaults.model.primary.
Status edit(Json& root, const Environment& env, std::span<const std::string> models,
            std::string_view api_key) {
    auto models_node = object_member(root, "models", "OpenClaw models must be an object");
    if (!models_node) return err(models_node.error());
    if (!(*models_node)->contains("mode")) (**models_node)["mode"] = "merge";
    auto providers =
        object_member(**models_node, "providers", "OpenClaw models.providers must be an object");
    if (!providers) return err(providers.error());
    auto provider =
        object_member(**providers, "kelvara", "OpenClaw kelvara provider must be an object");
    if (!provider) return err(provider.error());
    (*provider)->update(provider_object(env, models, api_key));

    auto agents = object_member(root, "agents", "OpenClaw agents must be an object");
    if (!agents) return err(agents.error());
    auto defaults =
        object_member(**agents, "defaults", "OpenClaw agents.defaults must be an object");
    if (!defaults) return err(defaults.error());
    auto model =
        object_member(**defaults, "model", "OpenClaw agents.defaults.model must be an object");
    if (!model) return err(model.error());
    (**model)["primary"] = "kelvara/" + models.front();
    return {};
}

}  // namespace

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    auto path = config_path(env);
    if (!path) return err(path.error());
    auto add_provider = [&](Json& root) { return edit(root, env, models, api_key); };
    return apply_edits(env, kAgentId, {edit_json(*path, kReading, add_provider)}, kMessage);
}

}  // namespace kelvara::agents::openclaw
