#include "proxy/access.hpp"

#include <algorithm>

namespace kelvara::proxy {
namespace http = boost::beast::http;

namespace {

constexpr std::string_view kInvalidToken = "invalid gateway token";

std::optional<std::string_view> first_value(const http::fields& headers, std::string_view name) {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    auto value = it->value();
    return std::string_view(value.data(), value.size());
}

std::string ascii_lower(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool host_allowed(const http::fields& headers, std::uint16_t port) {
    auto host = first_value(headers, "host");
    if (!host || host->empty() || !is_visible_ascii(*host)) return false;
    auto hosts = allowed_hosts(port);
    return std::find(hosts.begin(), hosts.end(), ascii_lower(*host)) != hosts.end();
}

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

std::vector<std::string> allowed_hosts(std::uint16_t port) {
    std::string suffix = ":" + std::to_string(port);
    std::vector<std::string> hosts;
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
        hosts.emplace_back(name);
        hosts.emplace_back(name + suffix);
    }
    return hosts;
}

bool is_visible_ascii(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b >= 0x20 && b <= 0x7E) || b == '\t';
    });
}

bool constant_time_equal(std::string_view candidate, std::string_view stored) {
    if (candidate.size() != stored.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        diff |= static_cast<unsigned char>(candidate[i]) ^ static_cast<unsigned char>(stored[i]);
    }
    return diff == 0;
}

std::optional<ErrorAnswer> check_access(const http::fields& headers, std::uint16_t port,
                                        const TokenReader& read_token) {
    if (headers.find(http::field::origin) != headers.end()) {
        return error(403, "browser origins are not allowed");
    }
    std::optional<std::string> token = read_token();
    // An empty stored token would match an empty candidate: it admits nobody.
    if (!host_allowed(headers, port) || !token || token->empty()) {
        return error(401, std::string(kInvalidToken));
    }
    if (bearer_matches(headers, *token) || api_key_matches(headers, *token)) return std::nullopt;
    return error(401, std::string(kInvalidToken));
}

}  // namespace kelvara::proxy
