#include "agents/codebuddy/configurator.hpp"

#include <algorithm>

#include "agents/config_run.hpp"
#include "agents/detect.hpp"
#include "agents/locations.hpp"
#include "formats/json_file.hpp"

namespace kelvara::agents::codebuddy {
namespace {

constexpr std::string_view kMessage =
    "Restart CodeBuddy to apply the ZAVO model and skip CodeBuddy's own login prompt.";

// Both files: strict JSON after any leading byte-order marks; a file of
// white space only is {}.
constexpr JsonReading kReading{.skip_bom = true, .blank = Blank::Empty};

// An entry this configurator wrote: an object whose "url" names the service.
bool service_entry(const Json& entry, const Environment& env) {
    if (!entry.is_object()) return false;
    auto url = entry.find("url");
    return url != entry.end() && url->is_string() &&
           mentions_service_host(url->get_ref<const std::string&>(), env.service_host);
}

// models.json: the service's entries replaced by one per chosen model, the
// chosen ids added to a non-empty availableModels.
Status list_models(Json& root, const Environment& env, std::span<const std::string> models,
                   std::string_view api_key) {
    if (auto found = root.find("models"); found != root.end() && found->is_null())
        root.erase(found);
    Json& list = root["models"];
    if (list.is_null()) list = Json::array();
    if (!list.is_array()) return err("models must be an array");

    Json kept = Json::array();
    for (Json& entry : list)
        if (!service_entry(entry, env)) kept.push_back(std::move(entry));
    const std::string url = service_api_url(env) + "/chat/completions";
    for (const std::string& id : models) {
        kept.push_back(
            {{"id", id}, {"name", id}, {"vendor", "Kelvara"}, {"url", url}, {"apiKey", api_key}});
    }
    list = std::move(kept);

    auto available = root.find("availableModels");
    if (available != root.end() && available->is_array() && !available->empty()) {
        for (const std::string& id : models)
            if (std::find(available->begin(), available->end(), Json(id)) == available->end())
                available->push_back(id);
    }
    return {};
}

// settings.json: the first model as a local custom model, the API key in env.
Status select_model(Json& root, std::span<const std::string> models, std::string_view api_key) {
    root["model"] = "custom-local:" + models.front();
    auto env_node = formats::object_member(root, "env", "CodeBuddy settings env must be an object");
    if (!env_node) return err(env_node.error());
    (**env_node)["CODEBUDDY_API_KEY"] = api_key;
    return {};
}

}  // namespace

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    auto directory = dir(env);
    if (!directory) return err(directory.error());
    auto listed = [&](Json& root) { return list_models(root, env, models, api_key); };
    auto selected = [&](Json& root) { return select_model(root, models, api_key); };
    return apply_edits(env, kAgentId,
                       {edit_json(*directory / "models.json", kReading, listed),
                        edit_json(*directory / "settings.json", kReading, selected)},
                       kMessage, {.backups = BackupOrder::AllFirst});
}

}  // namespace kelvara::agents::codebuddy
