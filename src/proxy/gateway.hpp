// Starting the local gateway, at most one running per process.
//
// PROXY holds the port once a start has succeeded; concurrent callers wait
// for one another and one start runs at a time. A failed start leaves it
// empty, so the next caller tries again. If the server later stops for good,
// PROXY is emptied again and the stop's error kept, so that the gateway is
// not reported as running and the next call starts it anew.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::proxy {

class GatewayCell {
public:
    // The port, starting the gateway on env.gateway_port when it is not
    // running: the gateway token, the upstream client, the listener, then the
    // detached serve task.
    Result<std::uint16_t> start(const Environment& env);

    // The port while running.
    std::optional<std::uint16_t> port() const;
    // The error with which the server last stopped, if it did.
    std::optional<std::string> stop_error() const;

private:
    void stopped(std::uint64_t generation, const std::string& error);

    std::mutex start_mutex_;  // one start at a time
    mutable std::mutex state_mutex_;
    std::optional<std::uint16_t> port_;
    std::optional<std::string> stop_error_;
    std::uint64_t generation_ = 0;
};

// The process-wide cell.
GatewayCell& PROXY();

// Starts the process's gateway (see GatewayCell::start).
Result<std::uint16_t> start(const Environment& env);

}  // namespace kelvara::proxy
