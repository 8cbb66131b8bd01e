// The state every gateway handler shares, read-only, for the life of the
// gateway: the upstream client and what the handlers need of the environment.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/environment.hpp"
#include "proxy/reply.hpp"
#include "proxy/upstream_client.hpp"

namespace kelvara::proxy {

struct ProxyState {
    std::shared_ptr<UpstreamClient> upstream_client;
    Environment env;     // the credential store and the service base URL
    std::uint16_t port;  // the listener's port, for the Host list
};

// One request as the handlers see it, after the server has read it whole.
struct GatewayRequest {
    const boost::beast::http::fields& headers;
    std::string& body;          // the handler may take it
    const std::string& action;  // the decoded {action}, where the route has one
    bool* admitted = nullptr;   // set once the access check lets the caller in
};

// The access check with the stored gateway token: none to go on, or the
// refusal to answer.
std::optional<Reply> refuse_access(const ProxyState& state, const GatewayRequest& request);

// The stored API key, or the 401 answer when there is none.
Result<std::string> api_key_or_refusal(const ProxyState& state, Reply& refusal);

// A JSON POST to the service's model API at `path`, with the API key.
UpstreamRequest service_request(const ProxyState& state, std::string_view path,
                                const std::string& key, std::string body);

}  // namespace kelvara::proxy
