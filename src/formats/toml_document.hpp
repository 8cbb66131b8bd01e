// The format-preserving TOML editor: a user's configuration file, edited in
// place so that every byte the edit does not concern stays as it was
// (comments, blank lines, key order, quoting, line ends, layout).
//
// The parser (toml++) decides whether a text is TOML and what it means; the
// editor works on the text itself. Every edit is also applied to the parsed
// tables, and `render` parses the edited text again and compares it with
// them, so that a text that does not say what was intended is never handed
// out to be written.
//
// Placement of new items:
// - a key of the root goes after the last root key, before the first table
//   header (never into the last table);
// - a key of another table goes after that table's last key;
// - a table goes after the last table below its parent (after that table's
//   own comments, before the comments directly above the next header), or at
//   the end of the file; one blank line precedes it.
// Keys compare decoded: [models."kelvara-2"] and [models.kelvara-2] are the same.
#pragma once

#include <toml++/toml.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/toml_scan.hpp"
#include "formats/toml_write.hpp"
#include "lib/result.hpp"

namespace kelvara::formats {

class TomlDocument {
public:
    // An empty document (the file does not exist).
    TomlDocument();

    // Parses text. Failure: the parser's message with its line and column.
    static Result<TomlDocument> parse(std::string text);

    // The current text.
    const std::string& text() const { return text_; }

    // Nothing, or a standard table (also one made by dotted keys or only by
    // its sub-tables' headers) at path; anything else (a value, an inline
    // table, an array of tables) gives "{key} must be a table".
    Status check_table(const TomlPath& path) const;

    // Sets key in the table at table_path. An existing value is replaced in
    // place, keeping the comment beside it; anything else stored under key
    // is removed and the key added as a new one.
    Status set_value(const TomlPath& table_path, std::string_view key, const TomlValue& value);

    // Removes every entry of the table at parent whose key matches: values,
    // inline tables, tables with their sub-tables, arrays of tables.
    Status remove_entries(const TomlPath& parent,
                          const std::function<bool(std::string_view)>& matches);

    // Replaces parent.key whole (sub-tables included) by a standard table
    // holding exactly table; a table that had its own header keeps its place.
    Status replace_table(const TomlPath& parent, std::string_view key, const TomlTable& table);

    // Adds parent.key as a standard table after the parent's remaining tables;
    // nothing may be stored under key yet.
    Status append_table(const TomlPath& parent, std::string_view key, const TomlTable& table);

    // The edited text, once the parser reads from it exactly the tables the
    // edits intended. Otherwise an error, and the text must not be written.
    Result<std::string> render() const;

private:
    struct Splice {
        std::size_t begin;
        std::size_t end;
        std::string text;
    };

    Status apply(std::vector<Splice> splices);
    std::vector<Splice> removal_splices(const TomlPath& parent,
                                        const std::function<bool(std::string_view)>& matches) const;
    std::size_t header_index(const TomlPath& path) const;  // npos: no [path] header
    std::size_t last_entry_end(std::size_t header) const;
    std::size_t section_content_end(std::size_t header) const;
    std::size_t content_end() const;
    std::size_t attached_comments_start(std::size_t header) const;
    std::string lead_for(std::size_t at, bool blank_line) const;
    Status insert_new_key(const TomlPath& table_path, std::string_view key, const TomlValue& value);
    toml::table* expected_table(const TomlPath& path);

    std::string text_;
    std::vector<TomlItem> items_;
    toml::table expected_;  // what the edited text must read as
    std::string newline_ = "\n";
    std::size_t bom_ = 0;
};

// Whether two parsed TOML trees hold the same keys, types and values (NaN
// equals NaN; table layout is not compared).
bool same_toml(const toml::node& a, const toml::node& b);

}  // namespace kelvara::formats
