// The model-list handlers. Interim: they answer once the catalog client is
// available; until then every list request is refused with 502.
#include "proxy/handlers.hpp"

namespace kelvara::proxy {
namespace {

Reply catalog_unavailable() {
    return error_reply(error(502, "the model catalog is not available"));
}

}  // namespace

boost::asio::awaitable<Reply> anthropic_models(const ProxyState& state,
                                               const GatewayRequest& request) {
    if (auto refusal = refuse_access(state, request)) co_return std::move(*refusal);
    co_return catalog_unavailable();
}

boost::asio::awaitable<Reply> gemini_models(const ProxyState& state,
                                            const GatewayRequest& request) {
    if (auto refusal = refuse_access(state, request)) co_return std::move(*refusal);
    co_return catalog_unavailable();
}

boost::asio::awaitable<Reply> gemini_model(const ProxyState& state, const GatewayRequest& request) {
    if (auto refusal = refuse_access(state, request)) co_return std::move(*refusal);
    co_return catalog_unavailable();
}

}  // namespace kelvara::proxy
