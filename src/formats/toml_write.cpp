/*
 * Builds TOML text from keys, values and tables. toml_value and the entry and table builders check
 * every string for UTF-8 first and fail with one shared message, while toml_key and toml_string do
 * no check. Keys stay bare when every byte is allowed and otherwise become basic strings.
 */
#include "formats/toml_write.hpp"

#include <cstdio>

#include "lib/short_escape.hpp"
#include "lib/utf8.hpp"

namespace kelvara::formats {
namespace {

bool bare(std::string_view key) {
    // An empty key cannot be bare, so it is written as a quoted empty string.
    if (key.empty()) return false;
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

Status check_utf8(std::string_view text) {
    if (!is_valid_utf8(text)) return err("a text to write into the TOML file is not valid UTF-8");
    return {};
}

}  // namespace

std::string toml_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (std::string_view escape = short_escape(static_cast<unsigned char>(c));
            !escape.empty()) {
            out += escape;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string toml_key(std::string_view key) {
    return bare(key) ? std::string(key) : toml_string(key);
}

std::string toml_key_path(const TomlPath& path) {
    std::string out;
    for (const std::string& part : path) {
        if (!out.empty()) out += '.';
        out += toml_key(part);
    }
    return out;
}

Result<std::string> toml_value(const TomlValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        if (Status ok = check_utf8(*text); !ok) return err(ok.error());
        return toml_string(*text);
    }
    if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
    if (const auto* flag = std::get_if<bool>(&value)) return std::string(*flag ? "true" : "false");
    std::string out = "[";
    // The array of strings is the only alternative left, so std::get here cannot miss.
    for (const std::string& text : std::get<std::vector<std::string>>(value)) {
        if (Status ok = check_utf8(text); !ok) return err(ok.error());
        // A separator goes before every element but the first: a and b give ["a", "b"], and an
        // empty array gives [].
        if (out.size() > 1) out += ", ";
        out += toml_string(text);
    }
    out += ']';
    return out;
}

Result<std::string> toml_entry_line(const TomlPath& key, const TomlValue& value,
                                    std::string_view newline) {
    // Key parts are checked here because toml_key_path does not check them.
    for (const std::string& part : key)
        if (Status ok = check_utf8(part); !ok) return err(ok.error());
    auto text = toml_value(value);
    if (!text) return text;
    return toml_key_path(key) + " = " + *text + std::string(newline);
}

Result<std::string> toml_table_text(const TomlPath& path, const TomlTable& table,
                                    std::string_view newline) {
    for (const std::string& part : path)
        if (Status ok = check_utf8(part); !ok) return err(ok.error());
    std::string out = "[" + toml_key_path(path) + "]" + std::string(newline);
    for (const auto& [key, value] : table) {
        // Each table key is written as a one-part path, so a key containing a dot is quoted rather
        // than read back as dotted.
        auto line = toml_entry_line({key}, value, newline);
        if (!line) return line;
        out += *line;
    }
    return out;
}

}  // namespace kelvara::formats
