#include "update/semantic_version.hpp"

#include <algorithm>
#include <charconv>

namespace kelvara::update {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// Reads one numeric field at the front of `rest` and removes it.
Result<std::uint64_t> read_number(std::string_view& rest, const char* field) {
    std::size_t length = 0;
    while (length < rest.size() && is_digit(rest[length])) ++length;
    if (length == 0) {
        if (rest.empty())
            return err(std::string("unexpected end of input while parsing ") + field +
                       " version number");
        return err(std::string("unexpected character '") + rest.front() + "' while parsing " +
                   field + " version number");
    }
    if (length > 1 && rest.front() == '0')
        return err(std::string("invalid leading zero in ") + field + " version number");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + length, value);
    if (ec != std::errc() || end != rest.data() + length)
        return err(std::string("value of ") + field + " version number exceeds the maximum");
    rest.remove_prefix(length);
    return value;
}

Status expect_dot(std::string_view& rest, const char* after) {
    if (rest.empty())
        return err(std::string("unexpected end of input after ") + after + " version number");
    if (rest.front() != '.')
        return err(std::string("unexpected character '") + rest.front() + "' after " + after +
                   " version number");
    rest.remove_prefix(1);
    return {};
}

// Splits dot-separated identifiers, each non-empty and of identifier chars.
Result<std::vector<std::string>> read_identifiers(std::string_view text, const char* part) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view id = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return err(std::string("empty identifier segment in ") + part);
        for (char c : id) {
            if (!is_identifier_char(c))
                return err(std::string("unexpected character '") + c + "' in " + part);
        }
        out.emplace_back(id);
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

int compare_identifier(const std::string& a, const std::string& b) {
    bool a_num = all_digits(a);
    bool b_num = all_digits(b);
    if (a_num && b_num) {
        // Without leading zeros, a longer number is the larger one.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (a_num != b_num) return a_num ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    if (text.empty()) return err("empty string, expected a semver version");
    std::string_view rest = text;
    SemanticVersion version;
    auto major = read_number(rest, "major");
    if (!major) return err(major.error());
    if (Status dot = expect_dot(rest, "major"); !dot) return err(dot.error());
    auto minor = read_number(rest, "minor");
    if (!minor) return err(minor.error());
    if (Status dot = expect_dot(rest, "minor"); !dot) return err(dot.error());
    auto patch = read_number(rest, "patch");
    if (!patch) return err(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;

    if (!rest.empty() && rest.front() == '-') {
        rest.remove_prefix(1);
        std::size_t plus = rest.find('+');
        auto ids = read_identifiers(rest.substr(0, plus), "pre-release identifier");
        if (!ids) return err(ids.error());
        for (const std::string& id : *ids) {
            if (all_digits(id) && id.size() > 1 && id.front() == '0')
                return err("invalid leading zero in pre-release identifier");
        }
        version.pre_release = std::move(*ids);
        rest = plus == std::string_view::npos ? std::string_view{} : rest.substr(plus);
    }
    if (!rest.empty() && rest.front() == '+') {
        rest.remove_prefix(1);
        auto ids = read_identifiers(rest, "build metadata");
        if (!ids) return err(ids.error());
        version.build = std::string(rest);
        rest = {};
    }
    if (!rest.empty())
        return err(std::string("unexpected character '") + rest.front() +
                   "' after patch version number");
    return version;
}

int compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.pre_release.empty() || b.pre_release.empty()) {
        if (a.pre_release.empty() == b.pre_release.empty()) return 0;
        return a.pre_release.empty() ? 1 : -1;
    }
    std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (int c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    }
    if (a.pre_release.size() == b.pre_release.size()) return 0;
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace kelvara::update
