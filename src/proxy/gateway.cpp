#include "proxy/gateway.hpp"

#include <cstdio>

#include "auth/secrets.hpp"
#include "proxy/server.hpp"
#include "proxy/upstream_client.hpp"

namespace kelvara::proxy {

Result<std::uint16_t> GatewayCell::start(const Environment& env) {
    std::lock_guard start_lock(start_mutex_);
    if (auto running = port()) return *running;

    // The token itself is read afresh by every request; here it only has to exist.
    if (Result<std::string> token = secrets::ensure_gateway_token(env); !token)
        return err(token.error());

    Result<std::shared_ptr<UpstreamClient>> client = UpstreamClient::create();
    if (!client) return err("proxy HTTP client failed: " + client.error());

    Result<boost::asio::ip::tcp::acceptor> listener = bind_listener(env.gateway_port);
    if (!listener) {
        return err("proxy port " + std::to_string(env.gateway_port) +
                   " is unavailable: " + listener.error());
    }

    auto state =
        std::make_shared<const ProxyState>(ProxyState{std::move(*client), env, env.gateway_port});
    std::uint64_t generation = 0;
    {
        std::lock_guard state_lock(state_mutex_);
        generation = ++generation_;
        port_ = env.gateway_port;
    }
    spawn_serve_gateway(
        std::move(*listener), std::move(state),
        [this, generation](const std::string& error) { stopped(generation, error); });
    return env.gateway_port;
}

void GatewayCell::stopped(std::uint64_t generation, const std::string& error) {
    std::string line = "[proxy] server stopped: " + error + "\n";
    std::fputs(line.c_str(), stderr);
    std::lock_guard lock(state_mutex_);
    if (generation != generation_) return;
    port_.reset();
    stop_error_ = error;
}

std::optional<std::uint16_t> GatewayCell::port() const {
    std::lock_guard lock(state_mutex_);
    return port_;
}

std::optional<std::string> GatewayCell::stop_error() const {
    std::lock_guard lock(state_mutex_);
    return stop_error_;
}

GatewayCell& PROXY() {
    // Never destroyed: the serve task may outlive static destruction.
    static GatewayCell* cell = new GatewayCell();
    return *cell;
}

Result<std::uint16_t> start(const Environment& env) {
    return PROXY().start(env);
}

}  // namespace kelvara::proxy
