#include "auth/callback_request.hpp"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <vector>

#include "auth/login_form.hpp"
#include "lib/utf8.hpp"

namespace kelvara::login {
namespace {

bool is_c0_or_space(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

bool is_single_dot(std::string_view s) {
    return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

// One part of a dotted IPv4 address: decimal, "0x" hexadecimal or
// leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    if (part.empty()) return value;  // "0x" alone is zero
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, radix);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t at = s.find(separator);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

bool all_of(std::string_view s, bool (*predicate)(char)) {
    for (char c : s)
        if (!predicate(c)) return false;
    return true;
}

// Whether the last label of the domain is a number, which makes the whole
// host an IPv4 address.
bool ends_in_number(std::string_view domain) {
    auto labels = split(domain, '.');
    if (labels.back().empty() && labels.size() > 1) labels.pop_back();
    std::string_view last = labels.back();
    if (!last.empty() && all_of(last, [](char c) { return c >= '0' && c <= '9'; })) return true;
    return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
           all_of(last.substr(2),
                  [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool valid_ipv4(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto number = ipv4_number(parts[i]);
        if (!number) return false;
        std::uint64_t limit = i + 1 < parts.size() ? 255 : (1ull << (8 * (5 - parts.size()))) - 1;
        if (*number > limit) return false;
    }
    return true;
}

bool forbidden_in_domain(unsigned char c) {
    return c <= 0x20 || c == 0x7F || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' ||
           c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' ||
           c == '|';
}

bool valid_host(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        if (host.back() != ']') return false;
        std::string inner(host.substr(1, host.size() - 2));
        in6_addr address{};
        return inet_pton(AF_INET6, inner.c_str(), &address) == 1;
    }
    std::string domain = percent_decode(host);
    for (char c : domain)
        if (forbidden_in_domain(static_cast<unsigned char>(c))) return false;
    return !ends_in_number(domain) || valid_ipv4(domain);
}

bool valid_port(std::string_view port) {
    std::uint32_t value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > 65535) return false;
    }
    return true;
}

// The authority between "http://" and the path: user info is dropped; the
// host must be valid and the port, if any, a number up to 65535.
bool valid_authority(std::string_view authority) {
    bool has_user_info = false;
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
        has_user_info = true;
    }
    if (has_user_info && authority.empty()) return false;
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        if (authority[i] == ']') in_brackets = false;
        if (authority[i] == ':' && !in_brackets) {
            colon = i;
            break;
        }
    }
    std::string_view host = authority.substr(0, colon);
    if (!valid_host(host)) return false;
    return colon == std::string_view::npos || valid_port(authority.substr(colon + 1));
}

// The path of a special URL, from its leading "/" (or "\") to its end.
std::string resolve_path(std::string_view raw) {
    std::vector<std::string_view> segments;
    raw.remove_prefix(1);
    for (;;) {
        std::size_t end = raw.find_first_of("/\\");
        bool last = end == std::string_view::npos;
        std::string_view segment = raw.substr(0, end);
        if (is_double_dot(segment)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        if (last) break;
        raw.remove_prefix(end + 1);
    }
    std::string path;
    for (std::string_view segment : segments) {
        path += '/';
        path += segment;
    }
    return path;
}

}  // namespace

bool head_complete(std::string_view head) {
    return head.size() > kHeadLimit || head.find("\r\n\r\n") != std::string_view::npos;
}

std::optional<std::string> request_target(std::string_view head) {
    std::string text = lossy_utf8(head);
    std::string_view line(text);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto pieces = split_unicode(line);
    if (pieces.size() < 2) return std::nullopt;
    return std::string(pieces[1]);
}

std::optional<CallbackUrl> parse_callback_url(std::string_view target) {
    std::string input = "http://127.0.0.1";
    input.append(target);
    // Leading and trailing C0 controls and spaces go, and so do tabs and
    // line breaks anywhere.
    while (!input.empty() && is_c0_or_space(input.back())) input.pop_back();
    std::string cleaned;
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    std::string_view rest(cleaned);
    rest.remove_prefix(std::string_view("http://").size());

    std::size_t authority_end = rest.find_first_of("/\\?#");
    if (!valid_authority(rest.substr(0, authority_end))) return std::nullopt;
    rest.remove_prefix(authority_end == std::string_view::npos ? rest.size() : authority_end);

    rest = rest.substr(0, rest.find('#'));
    std::size_t question = rest.find('?');
    CallbackUrl url;
    std::string_view raw_path = rest.substr(0, question);
    url.path = raw_path.empty() ? "/" : resolve_path(raw_path);
    if (question != std::string_view::npos) url.query = std::string(rest.substr(question + 1));
    return url;
}

Result<std::string> callback_result(std::string_view query, std::string_view expected_state) {
    FormPairs pairs = form_parse(query);
    for (const auto& [key, value] : pairs)
        if (key == "error") return err("authorization was not completed: " + value);

    const std::string* state = nullptr;
    for (const auto& [key, value] : pairs) {
        if (key == "state") {
            state = &value;
            break;
        }
    }
    if (!state) return err("callback is missing state");
    if (*state != expected_state) return err("callback state mismatch");

    for (const auto& [key, value] : pairs)
        if (key == "code") return value;
    return err("callback is missing code");
}

std::optional<Result<std::string>> read_callback(std::string_view head,
                                                 std::string_view expected_state) {
    auto target = request_target(head);
    if (!target) return std::nullopt;
    auto url = parse_callback_url(*target);
    if (!url || url->path != "/callback") return std::nullopt;
    return callback_result(url->query.value_or(""), expected_state);
}

}  // namespace kelvara::login
