#include "agents/codebuddy/configurator.hpp"

#include <algorithm>

#include "agents/config_run.hpp"
#include "agents/detect.hpp"
#include "agents/locations.hpp"
#include "backup/commit.hpp"
#include "formats/json_file.hpp"

namespace kelvara::agents::codebuddy {
namespace {

constexpr std::string_view kMessage =
    "Restart CodeBuddy to apply the ZAVO model and skip CodeBuddy's own login prompt.";

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

// An entry this configurator wrote: an object whose "url" names the service.
bool service_entry(const Json& entry, const Environment& env) {
    if (!entry.is_object()) return false;
    auto url = entry.find("url");
    return url != entry.end() && url->is_string() &&
           mentions_service_host(url->get_ref<const std::string&>(), env.service_host);
}

// models.json: the service's entries replaced by one per chosen model, the
// chosen ids added to a non-empty availableModels.
Result<std::string> edited_models(const std::filesystem::path& path, const Environment& env,
                                  std::span<const std::string> models, std::string_view api_key) {
    auto root = read_object(path);
    if (!root) return err(root.error());
    if (auto found = root->find("models"); found != root->end() && found->is_null())
        root->erase(found);
    Json& list = (*root)["models"];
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

    auto available = root->find("availableModels");
    if (available != root->end() && available->is_array() && !available->empty()) {
        for (const std::string& id : models)
            if (std::find(available->begin(), available->end(), Json(id)) == available->end())
                available->push_back(id);
    }
    return formats::render_json(*root);
}

// settings.json: the first model as a local custom model, the API key in env.
Result<std::string> edited_settings(const std::filesystem::path& path,
                                    std::span<const std::string> models, std::string_view api_key) {
    auto root = read_object(path);
    if (!root) return err(root.error());
    (*root)["model"] = "custom-local:" + models.front();
    auto env_node =
        formats::object_member(*root, "env", "CodeBuddy settings env must be an object");
    if (!env_node) return err(env_node.error());
    (**env_node)["CODEBUDDY_API_KEY"] = api_key;
    return formats::render_json(*root);
}

}  // namespace

Result<Json> read_object(const std::filesystem::path& path) {
    auto text = ConfigureRun::read_existing(path);
    if (!text) return err(text.error());
    if (!*text) return Json::object();
    std::string_view rest = formats::strip_bom(**text);
    if (blank(rest)) return Json::object();
    auto value = formats::parse_json(rest, path, "JSON");
    if (!value) return value;
    return formats::require_object(std::move(*value), path);
}

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    auto directory = dir(env);
    if (!directory) return err(directory.error());
    const std::filesystem::path models_path = *directory / "models.json";
    const std::filesystem::path settings_path = *directory / "settings.json";

    ConfigureRun run(env, "codebuddy");
    if (Status saved = run.backup(models_path); !saved) return err(saved.error());
    if (Status saved = run.backup(settings_path); !saved) return err(saved.error());

    auto models_bytes = edited_models(models_path, env, models, api_key);
    if (!models_bytes) return err(models_bytes.error());
    auto settings_bytes = edited_settings(settings_path, models, api_key);
    if (!settings_bytes) return err(settings_bytes.error());

    Status written = backup::commit_all(
        {{models_path, std::move(*models_bytes)}, {settings_path, std::move(*settings_bytes)}});
    if (!written) return err(written.error());
    return run.result(std::string(kMessage));
}

}  // namespace kelvara::agents::codebuddy
