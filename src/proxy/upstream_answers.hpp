// How the handlers answer for the service: a request that could not be
// sent, and a service answer outside 200..299.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "proxy/reply.hpp"
#include "proxy/upstream_client.hpp"

namespace kelvara::proxy {

// The most of an upstream body that is read and thrown away, and the most of
// a whole upstream answer that is read.
inline constexpr std::size_t kUpstreamBodyCap = std::size_t{32} << 20;

// 502 "upstream request failed: {error}".
Reply upstream_request_failed(const std::string& error);

// Reads the service's answer to its end and discards it (a failure while
// reading is ignored); answers its status (502 outside 200..999) with
// "upstream returned HTTP {status}". The body never reaches the caller.
boost::asio::awaitable<Reply> upstream_status_refusal(UpstreamResponse& response);

inline bool is_success(unsigned status) {
    return status >= 200 && status <= 299;
}

}  // namespace kelvara::proxy
