#include "formats/dotenv.hpp"

#include <algorithm>

#include "lib/utf8.hpp"

namespace kelvara::formats {
namespace {

std::string join_lines(const std::vector<std::string_view>& lines) {
    std::size_t size = 0;
    for (std::string_view line : lines) size += line.size() + 1;
    std::string out;
    out.reserve(size + 1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

std::vector<std::string_view> dotenv_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

std::optional<std::string_view> dotenv_name(std::string_view line) {
    line = trim_unicode_start(line);
    if (line.starts_with("export ")) line.remove_prefix(7);
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return trim_unicode(line.substr(0, equals));
}

std::string remove_env(std::string_view text, std::span<const std::string_view> names) {
    std::vector<std::string_view> kept;
    for (std::string_view line : dotenv_lines(text)) {
        auto name = dotenv_name(line);
        if (name && std::find(names.begin(), names.end(), *name) != names.end()) continue;
        kept.push_back(line);
    }
    return join_lines(kept) + '\n';
}

Result<std::string> upsert_env(std::string_view text, std::string_view name,
                               std::string_view value) {
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return err("the value of " + std::string(name) +
                   " contains a line break or NUL character and cannot be written to a dotenv "
                   "file");
    const std::string assignment = std::string(name) + "=" + std::string(value);
    std::vector<std::string_view> lines = dotenv_lines(text);
    bool replaced = false;
    for (std::string_view& line : lines) {
        if (dotenv_name(line) != name) continue;
        line = assignment;
        replaced = true;
    }
    if (!replaced) lines.push_back(assignment);
    // Always a line break after the last line, also an empty one: a blank
    // last line stays, so a second run gives the same text.
    return join_lines(lines) + '\n';
}

}  // namespace kelvara::formats
