// The state every gateway handler shares, read-only, for the life of the
// gateway: the upstream client, what the handlers need of the environment,
// and everything about a request that depends only on the gateway's start.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "auth/secrets.hpp"
#include "platform/environment.hpp"
#include "proxy/access.hpp"
#include "proxy/reply.hpp"
#include "proxy/upstream_client.hpp"

namespace kelvara::proxy {

using EndpointResult = Result<std::shared_ptr<const UpstreamEndpoint>>;

struct ProxyState {
    ProxyState(std::shared_ptr<UpstreamClient> client, Environment environment,
               std::uint16_t listener_port);

    std::shared_ptr<UpstreamClient> upstream_client;
    Environment env;     // the service base URL and the catalog's credentials
    std::uint16_t port;  // the listener's port

    // Computed once, from the environment and the port:
    HostList allowed_hosts;
    Result<const secrets::Store*> credentials;  // the data directory's store
    EndpointResult messages_endpoint;           // the service's Anthropic messages
    EndpointResult chat_endpoint;               // the service's chat completions
};

// One request as the handlers see it, after the server has read it whole.
struct GatewayRequest {
    const boost::beast::http::fields& headers;
    std::string& body;          // the handler may take it
    const std::string& action;  // the decoded {action}, where the route has one
    bool* admitted = nullptr;   // set once the access check lets the caller in
};

// The access check with the stored gateway token: none to go on, or the
// refusal to answer. On acceptance `credentials` holds the one reading of
// the credential store that serves the rest of the request.
std::optional<Reply> refuse_access(const ProxyState& state, const GatewayRequest& request,
                                   secrets::SnapshotPtr& credentials);

// The stored API key, or null with the 401 answer in `refusal`.
const std::string* api_key_or_refusal(const secrets::SnapshotPtr& credentials, Reply& refusal);

// A JSON POST to one of the service's endpoints with the API key, or the
// description of why the endpoint cannot be used.
Result<UpstreamRequest> service_request(const EndpointResult& endpoint, const std::string& key,
                                        std::string body);

}  // namespace kelvara::proxy
