#include "agents/claude_code/configurator.hpp"

#include <array>
#include <exception>

#include "agents/config_run.hpp"
#include "agents/locations.hpp"
#include "backup/atomic_write.hpp"
#include "backup/backups.hpp"
#include "formats/json_file.hpp"

namespace kelvara::agents::claude_code {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMessage =
    "Restart Claude Code (or start a new session) to use the new gateway.";

// Slot i takes the i-th model, or the first when the list is shorter.
struct Slot {
    const char* model_key;
    const char* name_key;  // null: the slot has no name key
};
constexpr std::array<Slot, 5> kSlots{{
    {"ANTHROPIC_MODEL", nullptr},
    {"ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME"},
    {"ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME"},
    {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME"},
    {"ANTHROPIC_DEFAULT_FABLE_MODEL", "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME"},
}};

// The sixth model is offered as the custom option.
constexpr std::size_t kCustomOptionModel = 5;
constexpr const char* kCustomOption = "ANTHROPIC_CUSTOM_MODEL_OPTION";
constexpr const char* kCustomOptionName = "ANTHROPIC_CUSTOM_MODEL_OPTION_NAME";
constexpr const char* kCustomOptionDescription = "ANTHROPIC_CUSTOM_MODEL_OPTION_DESCRIPTION";
constexpr const char* kCustomOptionCapabilities =
    "ANTHROPIC_CUSTOM_MODEL_OPTION_SUPPORTED_CAPABILITIES";

// Both files: leading byte-order marks are dropped, a blank file is refused.
constexpr JsonReading kReading{.skip_bom = true,
                               .not_object = " is not a JSON object; refusing to overwrite it"};

// The settings' env block: the service's address and the user's key, the
// models in their slots.
Status point_env_at_service(Json& settings, const std::string& base_url,
                            std::span<const std::string> models, std::string_view api_key) {
    Result<Json*> found =
        formats::object_member(settings, "env", "Claude settings env must be an object");
    if (!found) return err(found.error());
    Json& env_block = **found;
    env_block.erase("ANTHROPIC_API_KEY");
    env_block["ANTHROPIC_AUTH_TOKEN"] = std::string(api_key);
    env_block["ANTHROPIC_BASE_URL"] = base_url;
    for (std::size_t i = 0; i < kSlots.size(); ++i) {
        const std::string& model = i < models.size() ? models[i] : models.front();
        env_block[kSlots[i].model_key] = model;
        if (kSlots[i].name_key) env_block[kSlots[i].name_key] = model;
    }
    if (models.size() > kCustomOptionModel) {
        env_block[kCustomOption] = models[kCustomOptionModel];
        env_block[kCustomOptionName] = models[kCustomOptionModel];
    } else {
        for (const char* key : {kCustomOption, kCustomOptionName, kCustomOptionDescription,
                                kCustomOptionCapabilities})
            env_block.erase(key);
    }
    return {};
}

// Sets "hasCompletedOnboarding" in the state file: read first, backed up
// after, the backup's outcome ignored. Whatever goes wrong is only reported.
Status apply_onboarding(const Environment& env, const fs::path& path) {
    try {
        auto text = ConfigureRun::read_existing(path);
        if (!text) return err(text.error());
        Result<Json> state = parse_json_config(*text, path, kReading);
        if (!state) return err(state.error());
        (*state)["hasCompletedOnboarding"] = true;
        Result<std::string> bytes = formats::render_json(*state);
        if (!bytes) return err(bytes.error());
        (void)backup::backup_file(env, kAgentId, path);
        return backup::atomic_write(path, *bytes);
    } catch (const std::exception& e) {
        return err(e.what());
    }
}

}  // namespace

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key) {
    if (models.empty()) return err("select at least one model (up to 24)");
    PathResult dir = config_dir(env);
    if (!dir) return err(dir.error());
    auto settings = [&](Json& root) {
        return point_env_at_service(root, env.service_base_url, models, api_key);
    };
    auto result = apply_edits(env, kAgentId,
                              {edit_json(*dir / "settings.json", kReading, settings)}, kMessage);
    if (!result) return result;

    // The settings are written; from here on nothing fails the call.
    PathResult state_path = claude_json_path(env);
    Status onboarding =
        state_path ? apply_onboarding(env, *state_path) : Status(err(state_path.error()));
    if (!onboarding) result->message += " Onboarding was not updated: " + onboarding.error();
    return result;
}

}  // namespace kelvara::agents::claude_code
