#include "proxy/proxy_state.hpp"

#include "auth/secrets.hpp"
#include "proxy/access.hpp"

namespace kelvara::proxy {

std::optional<Reply> refuse_access(const ProxyState& state, const GatewayRequest& request) {
    auto refusal = check_access(request.headers, state.port, [&state] {
        return secrets::get_secret(state.env, secrets::GATEWAY_TOKEN);
    });
    if (!refusal) {
        if (request.admitted) *request.admitted = true;
        return std::nullopt;
    }
    return error_reply(*refusal);
}

Result<std::string> api_key_or_refusal(const ProxyState& state, Reply& refusal) {
    std::optional<std::string> key = secrets::get_secret(state.env, secrets::API_KEY);
    if (key) return std::move(*key);
    refusal = error_reply(error(401, "no API key is available; sign in again"));
    return err("no API key");
}

UpstreamRequest service_request(const ProxyState& state, std::string_view path,
                                const std::string& key, std::string body) {
    UpstreamRequest upstream;
    upstream.url = state.env.service_base_url + std::string(path);
    upstream.headers.push_back("Authorization: Bearer " + key);
    upstream.headers.push_back("Content-Type: application/json");
    upstream.body = std::move(body);
    return upstream;
}

}  // namespace kelvara::proxy
