#include "agents/configure.hpp"

#include <exception>
#include <functional>
#include <mutex>

#include "agents/claude_code/configurator.hpp"
#include "agents/claude_desktop/configurator.hpp"
#include "agents/codebuddy/configurator.hpp"
#include "agents/codex/configurator.hpp"
#include "agents/gemini_cli/configurator.hpp"
#include "agents/grok_build/configurator.hpp"
#include "agents/hermes/configurator.hpp"
#include "agents/kimi/configurator.hpp"
#include "agents/minimax/configurator.hpp"
#include "agents/oh_my_pi/configurator.hpp"
#include "agents/openclaw/configurator.hpp"
#include "agents/opencode/configurator.hpp"
#include "agents/pi/configurator.hpp"
#include "auth/account.hpp"
#include "auth/secrets.hpp"
#include "proxy/gateway.hpp"

namespace kelvara::agents {
namespace {

using Configurator = std::function<Result<ConfigureResult>(const ConfigureRequest&)>;

struct Row {
    std::string_view agent_id;
    Configurator configurator;
};

// One row per agent that can be configured, matched by exact id.
const std::vector<Row>& dispatch_table() {
    static const std::vector<Row> rows = {
        {"claude-code",
         [](const ConfigureRequest& r) {  // models, api key
             return claude_code::configure_models(r.env, r.models, r.api_key);
         }},
        {"codex",  // models, api key
         [](const ConfigureRequest& r) {
             return codex::configure_models(r.env, r.models, r.api_key);
         }},
        {"grok-build",  // first model only, api key
         [](const ConfigureRequest& r) {
             return grok_build::configure(r.env, r.models.front(), r.api_key);
         }},
        {"opencode",
         [](const ConfigureRequest& r) {
             return opencode::configure_models(r.env, r.models, r.api_key);
         }},
        {"openclaw",
         [](const ConfigureRequest& r) {
             return openclaw::configure_models(r.env, r.models, r.api_key);
         }},
        {"hermes",
         [](const ConfigureRequest& r) {
             return hermes::configure_models(r.env, r.models, r.api_key);
         }},
        {"pi",
         [](const ConfigureRequest& r) {
             return pi::configure_models(r.env, r.models, r.api_key);
         }},
        {"minimax-code",
         [](const ConfigureRequest& r) {
             return minimax::configure_models(r.env, r.models, r.api_key);
         }},
        {"kimi-code",  // models, api key
         [](const ConfigureRequest& r) {
             return kimi::configure_models(r.env, r.models, r.api_key);
         }},
        {"oh-my-pi",
         [](const ConfigureRequest& r) {
             return oh_my_pi::configure_models(r.env, r.models, r.api_key);
         }},
        {"codebuddy",
         [](const ConfigureRequest& r) {
             return codebuddy::configure_models(r.env, r.models, r.api_key);
         }},
        {"claude-desktop",
         [](const ConfigureRequest& r) {  // models, port, gateway token
             return claude_desktop::configure_models(r.env, r.models, r.port, r.gateway_token);
         }},
        {"gemini-cli",
         [](const ConfigureRequest& r) {  // first model only, port, gateway token
             return gemini_cli::configure(r.env, r.models.front(), r.port, r.gateway_token);
         }},
    };
    return rows;
}

bool id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == ':' || c == '_';
}

bool valid_model_id(std::string_view id) {
    // The character rule already refuses white space, so a blank id is caught
    // by being empty or by its first character.
    if (id.empty() || id.size() > MAX_MODEL_ID_BYTES) return false;
    for (char c : id)
        if (!id_char(c)) return false;
    return true;
}

bool uses_gateway(std::string_view agent_id) {
    return agent_id == "gemini-cli" || agent_id == "claude-desktop";
}

// Held around every configurator run; never across the network.
std::mutex& configurator_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void to_json(OrderedJson& out, const ConfigureResult& result) {
    out = OrderedJson::object();
    out["ok"] = result.ok;
    out["message"] = result.message;
    out["backupPath"] = result.backup_path ? OrderedJson(*result.backup_path) : OrderedJson(nullptr);
    out["restartRequired"] = result.restart_required;
}

Status validate_models(std::span<const std::string> models) {
    if (models.empty() || models.size() > MAX_MODELS)
        return err("select at least one model (up to 24)");
    for (const std::string& id : models)
        if (!valid_model_id(id)) return err("invalid model id");
    return {};
}

Result<ConfigureResult> configure(const Environment& env, std::string_view agent_id,
                                  std::span<const std::string> models, std::string_view api_key,
                                  std::uint16_t port, std::string_view gateway_token) {
    if (Status valid = validate_models(models); !valid) return err(valid.error());
    for (const Row& row : dispatch_table()) {
        if (row.agent_id != agent_id) continue;
        std::lock_guard lock(configurator_mutex());
        try {
            return row.configurator(ConfigureRequest{env, models, api_key, port, gateway_token});
        } catch (const std::exception& e) {
            // Configurators turn their libraries' failures into messages; this
            // is the last line, so that nothing escapes the worker thread.
            return err(e.what());
        }
    }
    return err("unsupported agent: " + std::string(agent_id));
}

Result<ConfigureResult> configure_agent(const Environment& env, std::string_view agent_id,
                                        const std::vector<std::string>& models) {
    if (auto key = auth::ensure_key(env); !key) return err(key.error());
    std::optional<std::string> api_key = secrets::get_secret(env, secrets::kApiKey);
    if (!api_key) return err("API key was not stored locally");

    std::uint16_t port = DEFAULT_GATEWAY_PORT;
    std::string gateway_token;
    if (uses_gateway(agent_id)) {
        Result<std::uint16_t> started = proxy::start(env);
        if (!started) return err(started.error());
        port = *started;
        Result<std::string> token = secrets::ensure_gateway_token(env);
        if (!token) return err(token.error());
        gateway_token = std::move(*token);
    }
    return configure(env, agent_id, models, *api_key, port, gateway_token);
}

bool anthropic_style(std::span<const std::string> models) {
    return !models.empty() && models.front().starts_with("claude-");
}

std::string service_api_url(const Environment& env) {
    return env.service_base_url + "/api/v1";
}

std::string gateway_url(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace kelvara::agents
