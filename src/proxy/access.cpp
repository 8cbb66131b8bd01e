/*
 * Decides whether a gateway request may pass. Any Origin header refuses it with 403. Otherwise the
 * Host header must match one of the listener's names without regard to ASCII case, and the
 * Authorization bearer value or x-goog-api-key must equal the stored token. Only the first value
 * of each header is read, and a value with bytes outside visible ASCII never matches. Every other
 * refusal carries the same 401 text, so a wrong host and a wrong token look alike to the caller.
 */
#include "proxy/access.hpp"

#include <algorithm>

namespace kelvara::proxy {
namespace http = boost::beast::http;

namespace {

constexpr std::string_view kInvalidToken = "invalid gateway token";

// find gives the first field of that name; later duplicates are never looked at.
std::optional<std::string_view> first_value(const http::fields& headers, std::string_view name) {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    auto value = it->value();
    return std::string_view(value.data(), value.size());
}

// Only the bytes A..Z change; every other byte, non-ASCII included, compares as it is.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// value equals the lower-case text, ASCII letters compared without case.
bool equals_lower(std::string_view value, std::string_view lower) {
    return value.size() == lower.size() &&
           std::equal(value.begin(), value.end(), lower.begin(),
                      [](char a, char b) { return ascii_lower(a) == b; });
}

// A missing, empty or non-visible Host is refused before the list is searched. With port 8080,
// "LocalHost:8080" matches "localhost:8080", while "localhost:80" matches nothing.
bool host_allowed(const http::fields& headers, const HostList& hosts) {
    auto host = first_value(headers, "host");
    if (!host || host->empty() || !is_visible_ascii(*host)) return false;
    return std::any_of(hosts.begin(), hosts.end(),
                       [&](const std::string& allowed) { return equals_lower(*host, allowed); });
}

// The scheme must be exactly "Bearer " or "bearer " (seven bytes, one space). "BEARER x" fails,
// and with two spaces the second becomes part of the compared token.
bool bearer_matches(const http::fields& headers, std::string_view token) {
    auto value = first_value(headers, "authorization");
    if (!value || !is_visible_ascii(*value) || value->size() < 7) return false;
    auto prefix = value->substr(0, 7);
    if (prefix != "Bearer " && prefix != "bearer ") return false;
    return constant_time_equal(value->substr(7), token);
}

bool api_key_matches(const http::fields& headers, std::string_view token) {
    auto value = first_value(headers, "x-goog-api-key");
    return value && is_visible_ascii(*value) && constant_time_equal(*value, token);
}

}  // namespace

HostList allowed_hosts(std::uint16_t port) {
    std::string suffix = ":" + std::to_string(port);
    HostList hosts;
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
        hosts.emplace_back(name);
        hosts.emplace_back(name + suffix);
    }
    return hosts;
}

// The empty value passes, so callers that need text check for emptiness themselves, as
// host_allowed does.
bool is_visible_ascii(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b >= 0x20 && b <= 0x7E) || b == '\t';
    });
}

// Only the length can end the comparison early. For equal lengths, every byte pair is XORed into
// diff over the full length: "ab" against "ac" leaves diff at 0x01.
bool constant_time_equal(std::string_view candidate, std::string_view stored) {
    if (candidate.size() != stored.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        diff |= static_cast<unsigned char>(candidate[i]) ^ static_cast<unsigned char>(stored[i]);
    }
    return diff == 0;
}

std::optional<ErrorAnswer> check_access(const http::fields& headers, const HostList& hosts,
                                        const TokenReader& read_token) {
    // An Origin header of any value, even an empty one, refuses the request before the token store
    // is read.
    if (headers.find(http::field::origin) != headers.end()) {
        return error(403, "browser origins are not allowed");
    }
    const std::string* token = read_token();
    // An empty stored token would match an empty candidate: it admits nobody.
    if (!host_allowed(headers, hosts) || !token || token->empty()) {
        return error(401, std::string(kInvalidToken));
    }
    // Either header may carry the token: a wrong bearer value still lets a matching x-goog-api-key
    // through.
    if (bearer_matches(headers, *token) || api_key_matches(headers, *token)) return std::nullopt;
    return error(401, std::string(kInvalidToken));
}

}  // namespace kelvara::proxy
