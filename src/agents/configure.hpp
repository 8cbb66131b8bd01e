// The one road by which an agent's configuration is rewritten: the body of
// `configure_agent`, the model-list rule and the run of the configurator that
// the agent's record names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::agents {

// What every configurator answers; failures are error texts instead.
struct ConfigureResult {
    bool ok = true;
    std::string message;
    std::optional<std::string> backup_path;  // display form of the call's first backup
    bool restart_required = true;
};

void to_json(OrderedJson& out, const ConfigureResult& result);

// What a configurator may use. The port and the gateway token matter only to
// the agents that go through the local gateway; the others get 15721 and "".
struct ConfigureRequest {
    const Environment& env;
    std::span<const std::string> models;  // validated: 1 to 24, the first is the default
    std::string_view api_key;
    std::uint16_t port;
    std::string_view gateway_token;
};

inline constexpr std::uint16_t kDefaultGatewayPort = 15721;
inline constexpr std::size_t kMaxModels = 24;
inline constexpr std::size_t kMaxModelIdBytes = 200;

// 1 to 24 ids, each non-blank, at most 200 bytes, made only of ASCII letters,
// digits and "-", ".", ":", "_". Duplicates are allowed.
Status validate_models(std::span<const std::string> models);

// Validates the models, then runs the agent's configurator. Configurators
// never run two at a time in one process, so that one call's backups and undo
// never interleave with another's writes.
Result<ConfigureResult> configure(const Environment& env, std::string_view agent_id,
                                  std::span<const std::string> models, std::string_view api_key,
                                  std::uint16_t port, std::string_view gateway_token);

// The command: provisions and reads the API key, starts the gateway and takes
// its token for the two gateway agents, then configures.
Result<ConfigureResult> configure_agent(const Environment& env, std::string_view agent_id,
                                        const std::vector<std::string>& models);

// Whether the first model selects the Anthropic Messages wire style ("claude-"
// prefix, exact bytes); every other id selects the OpenAI chat-completions one.
bool anthropic_style(std::span<const std::string> models);

// SERVICE_BASE_URL + "/api/v1": the model API of the agents that talk to the
// service directly.
std::string service_api_url(const Environment& env);

// "http://127.0.0.1:{port}": where the gateway agents send their requests.
std::string gateway_url(std::uint16_t port);

}  // namespace kelvara::agents
