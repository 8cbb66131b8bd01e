#include "agents/gemini_cli/configurator.hpp"

#include <array>
#include <exception>
#include <filesystem>
#include <string>

#include "agents/config_run.hpp"
#include "agents/locations.hpp"
#include "backup/commit.hpp"
#include "formats/dotenv.hpp"
#include "formats/json_file.hpp"

namespace kelvara::agents::gemini_cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view AGENT_ID = "gemini-cli";
constexpr std::string_view MESSAGE =
    "ZAVO Desktop must stay running while Gemini CLI uses the local gateway. Start a new Gemini "
    "CLI session.";

// Variables that would send the agent to Vertex AI or Google's own API.
constexpr std::array<std::string_view, 2> REMOVED{"GOOGLE_GENAI_USE_VERTEXAI", "GOOGLE_API_KEY"};

Result<std::string> gateway_dotenv(std::string_view old_text, std::string_view model,
                                   std::uint16_t port, std::string_view gateway_token) {
    std::string text = formats::remove_env(old_text, REMOVED);
    const std::pair<std::string_view, std::string> values[] = {
        {"GOOGLE_GEMINI_BASE_URL", gateway_url(port)},
        {"GEMINI_API_KEY", std::string(gateway_token)},
        {"GEMINI_MODEL", std::string(model)},
    };
    for (const auto& [name, value] : values) {
        Result<std::string> next = formats::upsert_env(text, name, value);
        if (!next) return next;
        text = std::move(*next);
    }
    return text;
}

Status select_api_key_auth(Json& settings) {
    Result<Json*> security =
        formats::object_member(settings, "security", "Gemini settings security must be an object");
    if (!security) return err(security.error());
    Result<Json*> auth =
        formats::object_member(**security, "auth", "Gemini settings.auth must be an object");
    if (!auth) return err(auth.error());
    (**auth)["selectedType"] = "gemini-api-key";
    return {};
}

Result<ConfigureResult> configure_files(const Environment& env, std::string_view model,
                                        std::uint16_t port, std::string_view gateway_token) {
    PathResult dir = gemini_dir(env);
    if (!dir) return err(dir.error());
    const fs::path dotenv_path = *dir / ".env";
    const fs::path settings_path = *dir / "settings.json";

    ConfigureRun run(env, AGENT_ID);
    if (Status saved = run.backup(dotenv_path); !saved) return err(saved.error());
    if (Status saved = run.backup(settings_path); !saved) return err(saved.error());

    auto dotenv_text = ConfigureRun::read_existing(dotenv_path);
    if (!dotenv_text) return err(dotenv_text.error());
    auto settings_text = ConfigureRun::read_existing(settings_path);
    if (!settings_text) return err(settings_text.error());
    Result<Json> settings = formats::parse_json_object(*settings_text, settings_path);
    if (!settings) return err(settings.error());

    Result<std::string> dotenv =
        gateway_dotenv(dotenv_text->value_or(""), model, port, gateway_token);
    if (!dotenv) return err(dotenv.error());
    if (Status selected = select_api_key_auth(*settings); !selected) return err(selected.error());
    Result<std::string> settings_bytes = formats::render_json(*settings);
    if (!settings_bytes) return err(settings_bytes.error());

    if (Status written = backup::commit_all(
            {{dotenv_path, std::move(*dotenv)}, {settings_path, std::move(*settings_bytes)}});
        !written)
        return err(written.error());
    return run.result(std::string(MESSAGE));
}

}  // namespace

Result<ConfigureResult> configure(const Environment& env, std::string_view model,
                                  std::uint16_t port, std::string_view gateway_token) {
    try {
        return configure_files(env, model, port, gateway_token);
    } catch (const std::exception& e) {
        return err(e.what());
    }
}

}  // namespace kelvara::agents::gemini_cli
