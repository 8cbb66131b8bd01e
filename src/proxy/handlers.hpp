// The gateway's handlers, one per route kind. Each runs the access check
// first and answers with a Reply.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "proxy/proxy_state.hpp"
#include "proxy/reply.hpp"

namespace kelvara::proxy {

// POST /claude-desktop, /claude-desktop/v1/messages, /v1/messages.
boost::asio::awaitable<Reply> anthropic(const ProxyState& state, const GatewayRequest& request);

// GET /v1/models, /claude-desktop/v1/models.
boost::asio::awaitable<Reply> anthropic_models(const ProxyState& state,
                                               const GatewayRequest& request);

// GET /v1beta/models.
boost::asio::awaitable<Reply> gemini_models(const ProxyState& state, const GatewayRequest& request);

// GET /v1beta/models/{action}.
boost::asio::awaitable<Reply> gemini_model(const ProxyState& state, const GatewayRequest& request);

// POST /v1beta/models/{action}.
boost::asio::awaitable<Reply> gemini(const ProxyState& state, const GatewayRequest& request);

}  // namespace kelvara::proxy
