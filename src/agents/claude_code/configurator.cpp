#include "agents/claude_code/configurator.hpp"

#include <array>
#include <exception>
#include <optional>

#include "agents/config_run.hpp"
#include "agents/locations.hpp"
#include "backup/atomic_write.hpp"
#include "backup/backups.hpp"
#include "formats/json_file.hpp"
#include "lib/utf8.hpp"

namespace kelvara::agents::claude_code {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view AGENT_ID = "claude-code";
constexpr std::string_view MESSAGE =
    "Restart Claude Code (or start a new session) to use the new gateway.";

// Slot i takes the i-th model, or the first when the list is shorter.
struct Slot {
    const char* model_key;
    const char* name_key;  // null: the slot has no name key
};
constexpr std::array<Slot, 5> SLOTS{{
    {"ANTHROPIC_MODEL", nullptr},
    {"ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME"},
    {"ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME"},
    {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME"},
    {"ANTHROPIC_DEFAULT_FABLE_MODEL", "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME"},
}};

// The sixth model is offered as the custom option.
constexpr std::size_t CUSTOM_OPTION_MODEL = 5;
constexpr const char* CUSTOM_OPTION = "ANTHROPIC_CUSTOM_MODEL_OPTION";
constexpr const char* CUSTOM_OPTION_NAME = "ANTHROPIC_CUSTOM_MODEL_OPTION_NAME";
constexpr const char* CUSTOM_OPTION_DESCRIPTION = "ANTHROPIC_CUSTOM_MODEL_OPTION_DESCRIPTION";
constexpr const char* CUSTOM_OPTION_CAPABILITIES =
    "ANTHROPIC_CUSTOM_MODEL_OPTION_SUPPORTED_CAPABILITIES";

void point_env_at_service(Json& env_block, const std::string& base_url,
                          std::span<const std::string> models, std::string_view api_key) {
    env_block.erase("ANTHROPIC_API_KEY");
    env_block["ANTHROPIC_AUTH_TOKEN"] = std::string(api_key);
    env_block["ANTHROPIC_BASE_URL"] = base_url;
    for (std::size_t i = 0; i < SLOTS.size(); ++i) {
        const std::string& model = i < models.size() ? models[i] : models.front();
        env_block[SLOTS[i].model_key] = model;
        if (SLOTS[i].name_key) env_block[SLOTS[i].name_key] = model;
    }
    if (models.size() > CUSTOM_OPTION_MODEL) {
        env_block[CUSTOM_OPTION] = models[CUSTOM_OPTION_MODEL];
        env_block[CUSTOM_OPTION_NAME] = models[CUSTOM_OPTION_MODEL];
    } else {
        for (const char* key : {CUSTOM_OPTION, CUSTOM_OPTION_NAME, CUSTOM_OPTION_DESCRIPTION,
                                CUSTOM_OPTION_CAPABILITIES})
            env_block.erase(key);
    }
}

Result<ConfigureResult> configure_settings(const Environment& env,
                                           std::span<const std::string> models,
                                           std::string_view api_key) {
    if (models.empty()) return err("select at least one model (up to 24)");
    PathResult dir = config_dir(env);
    if (!dir) return err(dir.error());
    fs::path settings_path = *dir / "settings.json";

    ConfigureRun run(env, AGENT_ID);
    if (Status saved = run.backup(settings_path); !saved) return err(saved.error());
    Result<Json> settings = read_object(settings_path);
    if (!settings) return err(settings.error());

    Result<Json*> env_block =
        formats::object_member(*settings, "env", "Claude settings env must be an object");
    if (!env_block) return err(env_block.error());
    point_env_at_service(**env_block, env.service_base_url, models, api_key);

    Result<std::string> text = formats::render_json(*settings);
    if (!text) return err(text.error());
    if (Status written = backup::atomic_write(settings_path, *text); !written)
        return err(written.error());

    // The settings are written; from here on nothing fails the call.
    std::string message(MESSAGE);
    PathResult state_path = claude_json_path(env);
    Status onboarding =
        state_path ? apply_onboarding(env, *state_path) : Status(err(state_path.error()));
    if (!onboarding) message += " Onboarding was not updated: " + onboarding.error();
    return run.result(std::move(message));
}

}  // namespace

Result<Json> read_object(const fs::path& path) {
    auto text = ConfigureRun::read_existing(path);
    if (!text) return err(text.error());
    if (!*text) return Json::object();
    auto value = formats::parse_json(formats::strip_bom(**text), path);
    if (!value) return value;
    if (!value->is_object())
        return err(display_path(path) + " is not a JSON object; refusing to overwrite it");
    return value;
}

Status apply_onboarding(const Environment& env, const fs::path& path) {
    try {
        Result<Json> state = read_object(path);
        if (!state) return err(state.error());
        (*state)["hasCompletedOnboarding"] = true;
        Result<std::string> text = formats::render_json(*state);
        if (!text) return err(text.error());
        // Taken after the read on purpose; whether it worked is not reported.
        (void)backup::backup_file(env, AGENT_ID, path);
        return backup::atomic_write(path, *text);
    } catch (const std::exception& e) {
        return err(e.what());
    }
}

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    try {
        return configure_settings(env, models, api_key);
    } catch (const std::exception& e) {
        return err(e.what());
    }
}

}  // namespace kelvara::agents::claude_code
