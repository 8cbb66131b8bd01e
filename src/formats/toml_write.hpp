// The TOML text of the keys, values and tables that configurators write:
// bare keys where the grammar allows them, basic strings with every control
// character escaped, standard (bracketed) tables with their keys in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "formats/toml_scan.hpp"
#include "lib/result.hpp"

namespace kelvara::formats {

// A value the editor writes: a string, an integer, a boolean or an array of strings.
using TomlValue = std::variant<std::string, std::int64_t, bool, std::vector<std::string>>;

// A table the editor writes, its keys in the order given.
using TomlTable = std::vector<std::pair<std::string, TomlValue>>;

// A key part: bare when it is made of letters, digits, "-" and "_", else quoted.
std::string toml_key(std::string_view key);

// Key parts joined with ".".
std::string toml_key_path(const TomlPath& path);

// A basic string; the text must be UTF-8.
std::string toml_string(std::string_view text);

// "{key} = {value}" followed by newline; fails when a text is not UTF-8.
Result<std::string> toml_entry_line(const TomlPath& key, const TomlValue& value,
                                    std::string_view newline);

// The value alone; fails when a text is not UTF-8.
Result<std::string> toml_value(const TomlValue& value);

// "[path]" and one line per key, each ending with newline.
Result<std::string> toml_table_text(const TomlPath& path, const TomlTable& table,
                                    std::string_view newline);

}  // namespace kelvara::formats
