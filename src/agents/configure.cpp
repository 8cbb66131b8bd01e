/*
 * Carries a configure request from the command to the agent's configurator. configure_agent
 * obtains the API key and, for gateway agents, the started gateway's port and its token. configure
 * validates the model list, looks up the record and runs its configurator under a process-wide
 * mutex, turning exceptions into errors. The remaining functions serialize the result and build
 * the URLs and the wire-style test that configurators share.
 */
#include "agents/configure.hpp"

#include <exception>
#include <mutex>

#include "agents/agent_record.hpp"
#include "auth/account.hpp"
#include "auth/secrets.hpp"
#include "proxy/gateway.hpp"

namespace kelvara::agents {
namespace {

bool id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':' || c == '_';
}

bool valid_model_id(std::string_view id) {
    // The character rule already refuses white space, so a blank id is caught
    // by being empty or by its first character.
    if (id.empty() || id.size() > kMaxModelIdBytes) return false;
    // Each byte is tested on its own, so any byte outside ASCII, such as part of a UTF-8 letter,
    // refuses the id.
    for (char c : id)
        if (!id_char(c)) return false;
    return true;
}

// Held around every configurator run; never across the network.
std::mutex& configurator_mutex() {
    // A function-local static is initialized once, safely under concurrent first calls, so every
    // caller shares this one mutex.
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void to_json(OrderedJson& out, const ConfigureResult& result) {
    out = OrderedJson::object();
    out["ok"] = result.ok;
    out["message"] = result.message;
    // A missing backup path is written as JSON null rather than left out.
    out["backupPath"] =
        result.backup_path ? OrderedJson(*result.backup_path) : OrderedJson(nullptr);
    out["restartRequired"] = result.restart_required;
}

Status validate_models(std::span<const std::string> models) {
    // The "24" in the message is written out by hand and matches kMaxModels.
    if (models.empty() || models.size() > kMaxModels)
        return err("select at least one model (up to 24)");
    for (const std::string& id : models)
        if (!valid_model_id(id)) return err("invalid model id");
    return {};
}

Result<ConfigureResult> configure(const Environment& env, std::string_view agent_id,
                                  std::span<const std::string> models, std::string_view api_key,
                                  std::uint16_t port, std::string_view gateway_token) {
    if (Status valid = validate_models(models); !valid) return err(valid.error());
    const AgentRecord* agent = find_agent(agent_id);
    if (!agent) return err("unsupported agent: " + std::string(agent_id));
    // The lock is taken after validation and lookup, so refused requests never wait on it.
    std::lock_guard lock(configurator_mutex());
    try {
        return agent->configure(ConfigureRequest{env, models, api_key, port, gateway_token});
    } catch (const std::exception& e) {
        // Configurators turn their libraries' failures into messages; this
        // is the last line, so that nothing escapes the worker thread.
        return err(e.what());
    }
}

Result<ConfigureResult> configure_agent(const Environment& env, std::string_view agent_id,
                                        const std::vector<std::string>& models) {
    // The value from ensure_key is discarded; the key is then read from the local secret store,
    // and its absence is an error of its own.
    if (auto key = auth::ensure_key(env); !key) return err(key.error());
    std::optional<std::string> api_key = secrets::get_secret(env, secrets::kApiKey);
    if (!api_key) return err("API key was not stored locally");

    std::uint16_t port = kDefaultGatewayPort;
    std::string gateway_token;
    // An unknown agent skips the gateway step here and is refused later by configure, still with
    // the default port.
    if (const AgentRecord* agent = find_agent(agent_id); agent && agent->uses_gateway) {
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
    // For example, "claude-3" answers true, while "Claude-3" or an empty list answers false.
    return !models.empty() && models.front().starts_with("claude-");
}

std::string service_api_url(const Environment& env) {
    return env.service_base_url + "/api/v1";
}

std::string gateway_url(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace kelvara::agents
