// The gateway's access check: browser origins are refused, the Host header
// must name the loopback listener, and the caller must present the stored
// gateway token as a bearer token or as x-goog-api-key.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/error_answer.hpp"

namespace kelvara::proxy {

// Every Host value the listener on this port accepts, lower-case; built once
// per start of the gateway.
using HostList = std::vector<std::string>;
HostList allowed_hosts(std::uint16_t port);

// Bytes 0x20..0x7E or a horizontal tab, and nothing else.
bool is_visible_ascii(std::string_view value);

// Equal lengths and equal bytes, without leaving the comparison early.
bool constant_time_equal(std::string_view candidate, std::string_view stored);

// The stored gateway token, or null when there is none or the store cannot
// be read. The text stays valid for the rest of the check.
using TokenReader = std::function<const std::string*()>;

// Accepts the request (none) or gives the refusal to send back unchanged.
// The token is read only after the Origin test, once per call.
std::optional<ErrorAnswer> check_access(const boost::beast::http::fields& headers,
                                        const HostList& hosts, const TokenReader& read_token);

}  // namespace kelvara::proxy
