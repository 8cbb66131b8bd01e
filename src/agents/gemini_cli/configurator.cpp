/*
 * Points Gemini CLI at the local gateway. Its .env gets the gateway URL, the gateway token as the
 * API key and the model, with the variables that would route elsewhere removed, and settings.json
 * selects API-key auth. Both edits go through apply_edits, which backs up both files before either
 * is read and writes them in list order.
 */
#include "agents/gemini_cli/configurator.hpp"

#include <array>
#include <string>

#include "agents/config_run.hpp"
#include "agents/locations.hpp"
#include "formats/dotenv.hpp"
#include "formats/json_file.hpp"

namespace kelvara::agents::gemini_cli {
namespace {

constexpr std::string_view kMessage =
    "ZAVO Desktop must stay running while Gemini CLI uses the local gateway. Start a new Gemini "
    "CLI session.";

// Variables that would send the agent to Vertex AI or Google's own API.
constexpr std::array<std::string_view, 2> kRemoved{"GOOGLE_GENAI_USE_VERTEXAI", "GOOGLE_API_KEY"};

Result<std::string> gateway_dotenv(std::string_view old_text, std::string_view model,
                                   std::uint16_t port, std::string_view gateway_token) {
    // Removal runs first, then each variable is upserted in turn; the first upsert failure is
    // returned and the text built so far is dropped.
    std::string text = formats::remove_env(old_text, kRemoved);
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
    // The nested objects are reached one level at a time, and a security or auth member that
    // exists but is not an object is refused with its own message.
    Result<Json*> security =
        formats::object_member(settings, "security", "Gemini settings security must be an object");
    if (!security) return err(security.error());
    Result<Json*> auth =
        formats::object_member(**security, "auth", "Gemini settings.auth must be an object");
    if (!auth) return err(auth.error());
    (**auth)["selectedType"] = "gemini-api-key";
    return {};
}

}  // namespace

// Only one model is configured here: it becomes GEMINI_MODEL in .env.
Result<ConfigureResult> configure(const Environment& env, std::string_view model,
                                  std::uint16_t port, std::string_view gateway_token) {
    PathResult dir = gemini_dir(env);
    if (!dir) return err(dir.error());
    auto dotenv = [&](std::string_view text) {
        return gateway_dotenv(text, model, port, gateway_token);
    };
    // settings.json is strict JSON: a byte-order mark and a blank file are
    // refused.
    return apply_edits(env, kAgentId,
                       {edit_dotenv(*dir / ".env", dotenv),
                        edit_json(*dir / "settings.json", JsonReading{}, select_api_key_auth)},
                       kMessage, {.backups = BackupOrder::AllFirst});
}

}  // namespace kelvara::agents::gemini_cli
