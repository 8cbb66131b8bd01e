#include "proxy/proxy_state.hpp"

namespace kelvara::proxy {

ProxyState::ProxyState(std::shared_ptr<UpstreamClient> client, Environment environment,
                       std::uint16_t listener_port)
    : upstream_client(std::move(client)),
      env(std::move(environment)),
      port(listener_port),
      allowed_hosts(proxy::allowed_hosts(listener_port)),
      credentials(secrets::store_for(env)),
      messages_endpoint(make_endpoint(env.service_base_url + "/api/v1/messages",
                                      {"Content-Type: application/json"})),
      chat_endpoint(make_endpoint(env.service_base_url + "/api/v1/chat/completions",
                                  {"Content-Type: application/json"})) {}

std::optional<Reply> refuse_access(const ProxyState& state, const GatewayRequest& request,
                                   secrets::SnapshotPtr& credentials) {
    auto refusal = check_access(request.headers, state.allowed_hosts, [&]() -> const std::string* {
        if (!state.credentials) return nullptr;
        Result<secrets::SnapshotPtr> read = (*state.credentials)->read();
        if (!read) return nullptr;
        credentials = std::move(*read);
        return credentials->find(secrets::kGatewayToken);
    });
    if (!refusal) {
        if (request.admitted) *request.admitted = true;
        return std::nullopt;
    }
    return error_reply(*refusal);
}

const std::string* api_key_or_refusal(const secrets::SnapshotPtr& credentials, Reply& refusal) {
    if (const std::string* key = credentials ? credentials->find(secrets::kApiKey) : nullptr)
        return key;
    refusal = error_reply(error(401, "no API key is available; sign in again"));
    return nullptr;
}

Result<UpstreamRequest> service_request(const EndpointResult& endpoint, const std::string& key,
                                        std::string body) {
    if (!endpoint) return err(endpoint.error());
    UpstreamRequest upstream;
    upstream.endpoint = *endpoint;
    std::string authorization;
    authorization.reserve(22 + key.size());
    authorization += "Authorization: Bearer ";
    authorization += key;
    upstream.headers.push_back(std::move(authorization));
    upstream.body = std::move(body);
    return upstream;
}

}  // namespace kelvara::proxy
