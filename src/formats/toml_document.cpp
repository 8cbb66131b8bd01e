/*
 * Edits a TOML text in place while keeping a parsed copy, `expected_`, of what the edited text
 * must mean. `parse` fills the text, the scanned items, the line-end style and the byte-order-mark
 * length. Each public edit checks the target with `check_table`, builds byte-offset splices from
 * `items_`, and hands them to `apply`, which rewrites `text_` and rescans it so that later offsets
 * are current. It then makes the same change in `expected_`. `render` parses the text once more
 * and hands it out only when `same_toml` finds it equal to `expected_`.
 */
#include "formats/toml_document.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvara::formats {
namespace {

// Sentinel index for "no such item", returned by `header_index` and used for the root-key search
// in `insert_new_key`.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// True when prefix is the leading part of path, or all of it; an empty prefix matches every path.
bool starts_with(const TomlPath& path, const TomlPath& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

TomlPath joined(const TomlPath& path, std::string_view key) {
    TomlPath out = path;
    out.emplace_back(key);
    return out;
}

// The parser's description followed by the line and column where the faulty source begins.
std::string describe(const toml::parse_error& e) {
    return std::string(e.description()) + " (line " + std::to_string(e.source().begin.line) +
           ", column " + std::to_string(e.source().begin.column) + ")";
}

// Stores value under key with insert_or_assign, so an existing key of any type is overwritten. The
// last alternative of the variant becomes an array of strings.
void assign(toml::table& table, std::string_view key, const TomlValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        table.insert_or_assign(key, *text);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
        table.insert_or_assign(key, *number);
    } else if (const auto* flag = std::get_if<bool>(&value)) {
        table.insert_or_assign(key, *flag);
    } else {
        toml::array array;
        for (const std::string& item : std::get<std::vector<std::string>>(value))
            array.push_back(item);
        table.insert_or_assign(key, std::move(array));
    }
}

// Converts the editor's flat key-to-value map into a parsed table, so it can be stored in
// `expected_` after a table is written.
toml::table parsed_table(const TomlTable& entries) {
    toml::table table;
    for (const auto& [key, value] : entries) assign(table, key, value);
    return table;
}

// Works on both a mutable and a const root. Gives nullptr as soon as one part is missing or is not
// a table; an empty path gives the root itself.
template <class Table>  // toml::table or const toml::table
Table* find_table(Table& root, const TomlPath& path) {
    Table* table = &root;
    for (const std::string& part : path) {
        auto* node = table->get(part);
        if (!node || !node->is_table()) return nullptr;
        table = node->as_table();
    }
    return table;
}

// Both nodes must hold T; `same_toml` only calls this once it has checked that the two types are
// equal.
template <class T>
bool same_value(const toml::node& a, const toml::node& b) {
    return a.as<T>()->get() == b.as<T>()->get();
}

}  // namespace

bool same_toml(const toml::node& a, const toml::node& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case toml::node_type::table: {
            const toml::table& x = *a.as_table();
            const toml::table& y = *b.as_table();
            // Inline and standard tables holding the same keys count as different here. Keys are
            // looked up by name, so member order does not matter.
            if (x.size() != y.size() || x.is_inline() != y.is_inline()) return false;
            for (const auto& [key, node] : x) {
                const toml::node* other = y.get(key.str());
                if (!other || !same_toml(node, *other)) return false;
            }
            return true;
        }
        case toml::node_type::array: {
            const toml::array& x = *a.as_array();
            const toml::array& y = *b.as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!same_toml(x[i], y[i])) return false;
            return true;
        }
        case toml::node_type::floating_point: {
            double x = a.as_floating_point()->get();
            double y = b.as_floating_point()->get();
            // A NaN equals only another NaN. signbit keeps 0.0 and -0.0 apart, although == alone
            // would treat them as equal.
            if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
            return x == y && std::signbit(x) == std::signbit(y);
        }
        case toml::node_type::string:
            return same_value<std::string>(a, b);
        case toml::node_type::integer:
            return same_value<std::int64_t>(a, b);
        case toml::node_type::boolean:
            return same_value<bool>(a, b);
        case toml::node_type::date:
            return same_value<toml::date>(a, b);
        case toml::node_type::time:
            return same_value<toml::time>(a, b);
        case toml::node_type::date_time:
            return same_value<toml::date_time>(a, b);
        // Any type not listed above is never considered equal.
        default:
            return false;
    }
}

TomlDocument::TomlDocument() = default;

Result<TomlDocument> TomlDocument::parse(std::string text) {
    TomlDocument doc;
    try {
        // A text the parser rejects never reaches the scanner, so `items_` is only ever built from
        // valid TOML.
        doc.expected_ = toml::parse(std::string_view(text));
    } catch (const toml::parse_error& e) {
        return err(describe(e));
    }
    auto items = scan_toml(text);
    if (!items) return err(items.error());
    doc.items_ = std::move(*items);
    std::size_t lf = text.find('\n');
    // The line-end style comes from the first line alone: "a = 1\r\n..." gives "\r\n" for every
    // inserted line.
    if (lf != std::string::npos && lf > 0 && text[lf - 1] == '\r') doc.newline_ = "\r\n";
    // Edits keep every offset at or after `bom_`, so nothing is inserted in front of the mark.
    if (std::string_view(text).starts_with(kUtf8Bom)) doc.bom_ = kUtf8Bom.size();
    doc.text_ = std::move(text);
    return doc;
}

Status TomlDocument::check_table(const TomlPath& path) const {
    const toml::table* table = &expected_;
    std::string shown;
    for (const std::string& part : path) {
        if (!shown.empty()) shown += '.';
        shown += part;
        const toml::node* node = table->get(part);
        // A missing part is not an error, because the table can still be created there. Path
        // {"models","x"} with models = 1 gives "models must be a table".
        if (!node) return {};
        const toml::table* next = node->as_table();
        // as_table is null for a value or an array, arrays of tables included. An inline table is
        // refused as well.
        if (!next || next->is_inline()) return err(shown + " must be a table");
        table = next;
    }
    return {};
}

toml::table* TomlDocument::expected_table(const TomlPath& path) {
    toml::table* table = &expected_;
    for (const std::string& part : path) {
        // Creates each missing table on the way down, so that after an insert the parsed copy
        // holds the same tables the new header or dotted key implies.
        if (!table->get(part)) table->insert(part, toml::table{});
        table = table->get(part)->as_table();
        if (!table) return nullptr;
    }
    return table;
}

Status TomlDocument::apply(std::vector<Splice> splices) {
    // Splices run from the highest begin to the lowest. Each replacement then only shifts text
    // after itself, and the offsets of the splices still to come stay valid.
    std::sort(splices.begin(), splices.end(),
              [](const Splice& a, const Splice& b) { return a.begin > b.begin; });
    for (const Splice& splice : splices)
        text_.replace(splice.begin, splice.end - splice.begin, splice.text);
    // Every offset in `items_` refers to the text before the edit, so the items are scanned again
    // before any other method reads them.
    auto items = scan_toml(text_);
    if (!items) return err("the edited TOML could not be read back: " + items.error());
    items_ = std::move(*items);
    return {};
}

// Only [path] headers count; [[path]] array headers are skipped.
std::size_t TomlDocument::header_index(const TomlPath& path) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].kind == TomlItemKind::Header && !items_[i].array_header &&
            items_[i].path == path)
            return i;
    return kNone;
}

// Offset just past the last key line of the section, stopping at the next header of any kind. With
// no keys it is the header line's own end, so comments and blank lines after the keys are left
// out.
std::size_t TomlDocument::last_entry_end(std::size_t header) const {
    std::size_t end = items_[header].end;
    for (std::size_t i = header + 1; i < items_.size(); ++i) {
        if (items_[i].kind == TomlItemKind::Header) break;
        if (items_[i].kind == TomlItemKind::Entry) end = items_[i].end;
    }
    return end;
}

// Unlike `last_entry_end`, the section's trailing comments are kept. For entry, blank, comment,
// [next], the comment belongs to [next] and the blank is dropped, so the result is the entry's
// end. At the end of the file, trailing comments stay in the section.
std::size_t TomlDocument::section_content_end(std::size_t header) const {
    std::size_t next = header + 1;
    while (next < items_.size() && items_[next].kind != TomlItemKind::Header) ++next;
    std::size_t k = next;
    if (next < items_.size())  // the comments directly above the next header are its own
        while (k > header + 1 && items_[k - 1].kind == TomlItemKind::Comment) --k;
    while (k > header + 1 && items_[k - 1].kind == TomlItemKind::Blank) --k;
    return items_[k - 1].end;
}

// End of the last item that is not a blank line. A file that is empty or holds only blanks gives
// `bom_`.
std::size_t TomlDocument::content_end() const {
    for (std::size_t k = items_.size(); k > 0; --k)
        if (items_[k - 1].kind != TomlItemKind::Blank) return items_[k - 1].end;
    return bom_;
}

// Start of the comment block right above the header, so a new item put here lands above those
// comments rather than between them and their header.
std::size_t TomlDocument::attached_comments_start(std::size_t header) const {
    std::size_t k = header;
    while (k > 0 && items_[k - 1].kind == TomlItemKind::Comment) --k;
    return std::max(items_[k].begin, bom_);
}

// Adds a line end when at is in the middle of a line, e.g. at the end of "a = 1" with no final
// newline. With blank_line set it adds one more line end to make an empty line. At the very start
// of the text, nothing is added.
std::string TomlDocument::lead_for(std::size_t at, bool blank_line) const {
    std::string lead;
    if (at > bom_ && text_[at - 1] != '\n') lead += newline_;
    if (blank_line && at > bom_) lead += newline_;
    return lead;
}

std::vector<TomlDocument::Splice> TomlDocument::removal_splices(
    const TomlPath& parent, const std::function<bool(std::string_view)>& matches) const {
    // An item is owned when its path extends parent and its key one level below parent matches.
    // The item's path can go deeper, so [parent.key.sub] headers and dotted keys are caught too.
    auto owned = [&](const TomlPath& path) {
        return path.size() > parent.size() && starts_with(path, parent) &&
               matches(path[parent.size()]);
    };
    std::vector<Splice> splices;
    std::vector<bool> removed(items_.size(), false);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].kind != TomlItemKind::Header || !owned(items_[i].path)) continue;
        removed[i] = true;
        // The table goes with the blank lines above it; comments above it stay.
        std::size_t k = i;
        while (k > 0 && items_[k - 1].kind == TomlItemKind::Blank) --k;
        // Sub-table headers are owned as well and get splices of their own, because
        // `last_entry_end` stops at the next header.
        splices.push_back({std::max(items_[k].begin, bom_), last_entry_end(i), ""});
    }
    for (const TomlItem& item : items_) {
        if (item.kind != TomlItemKind::Entry || !owned(item.path)) continue;
        // Keys inside a section removed whole are already covered by that section's splice, and a
        // second, overlapping splice would be wrong.
        if (item.section >= 0 && removed[static_cast<std::size_t>(item.section)]) continue;
        splices.push_back({std::max(item.begin, bom_), item.end, ""});
    }
    return splices;
}

Status TomlDocument::remove_entries(const TomlPath& parent,
                                    const std::function<bool(std::string_view)>& matches) {
    // A removal that matches nothing still rescans the text and then changes nothing in
    // `expected_`.
    if (Status parent_table = check_table(parent); !parent_table) return parent_table;
    if (Status applied = apply(removal_splices(parent, matches)); !applied) return applied;
    if (toml::table* table = find_table(expected_, parent)) {
        std::vector<std::string> keys;
        // Keys are gathered first because erasing them while iterating the table would break the
        // loop.
        for (const auto& [key, node] : *table)
            if (matches(key.str())) keys.emplace_back(key.str());
        for (const std::string& key : keys) table->erase(key);
    }
    // A table that was there only through what was removed is gone from the
    // text, so it goes from the tables too.
    for (std::size_t depth = parent.size(); depth > 0; --depth) {
        const TomlPath path(parent.begin(), parent.begin() + static_cast<std::ptrdiff_t>(depth));
        toml::table* table = find_table(expected_, path);
        bool has_header = std::any_of(items_.begin(), items_.end(), [&](const TomlItem& item) {
            return item.kind == TomlItemKind::Header && item.path == path;
        });
        if (!table || !table->empty() || has_header) break;
        toml::table* above = find_table(expected_, TomlPath(path.begin(), path.end() - 1));
        if (above) above->erase(path.back());
    }
    return {};
}

Status TomlDocument::set_value(const TomlPath& table_path, std::string_view key,
                               const TomlValue& value) {
    if (Status table = check_table(table_path); !table) return table;
    const TomlPath full = joined(table_path, key);
    auto rendered = toml_value(value);
    if (!rendered) return err(rendered.error());
    auto found = std::find_if(items_.begin(), items_.end(), [&](const TomlItem& item) {
        return item.kind == TomlItemKind::Entry && item.path == full;
    });
    // Only the value's byte range is replaced, so the key's spelling and any comment after the
    // value on that line are kept.
    if (found != items_.end()) {
        Status applied = apply({{found->value_begin, found->value_end, *rendered}});
        if (!applied) return applied;
    } else {
        auto same_key = [&](std::string_view k) { return k == key; };
        // Removes anything else stored under key (an inline table, a [table.key] section, dotted
        // sub-keys) before the plain key line is inserted.
        if (Status applied = apply(removal_splices(table_path, same_key)); !applied) return applied;
        if (Status added = insert_new_key(table_path, key, value); !added) return added;
    }
    // check_table has already passed, so any missing table on the path is created here rather than
    // causing a failure.
    toml::table* table = expected_table(table_path);
    if (!table) return err(toml_key_path(table_path) + " must be a table");
    assign(*table, key, value);
    return {};
}

Status TomlDocument::insert_new_key(const TomlPath& table_path, std::string_view key,
                                    const TomlValue& value) {
    auto line = toml_entry_line({std::string(key)}, value, newline_);
    if (!line) return err(line.error());
    std::size_t first_header = 0;
    while (first_header < items_.size() && items_[first_header].kind != TomlItemKind::Header)
        ++first_header;

    // A root key never goes below the first header, because there it would belong to that table.
    if (table_path.empty()) {
        std::size_t last_root = kNone;
        for (std::size_t i = 0; i < first_header; ++i)
            if (items_[i].kind == TomlItemKind::Entry) last_root = i;
        if (last_root != kNone) {
            std::size_t at = items_[last_root].end;
            return apply({{at, at, lead_for(at, false) + *line}});
        }
        if (first_header < items_.size()) {
            std::size_t at = attached_comments_start(first_header);
            // With root keys absent, the line goes above the first header's comments and brings
            // its own line end.
            return apply({{at, at, *line + newline_}});
        }
        std::size_t at = content_end();
        return apply({{at, at, lead_for(at, false) + *line}});
    }

    if (std::size_t header = header_index(table_path); header != kNone) {
        std::size_t at = last_entry_end(header);
        return apply({{at, at, lead_for(at, false) + *line}});
    }
    // A table made by dotted keys in a table above it gets one more dotted key.
    for (std::size_t i = items_.size(); i > 0; --i) {
        const TomlItem& item = items_[i - 1];
        // Scans backward for the last entry that lies under table_path, meaning a dotted key that
        // already builds this table.
        if (item.kind != TomlItemKind::Entry || item.path.size() <= table_path.size() ||
            !starts_with(item.path, table_path))
            continue;
        std::size_t section_depth =
            item.section < 0 ? 0 : items_[static_cast<std::size_t>(item.section)].path.size();
        // An entry whose section lies deeper than table_path cannot name this table by a dotted
        // key.
        if (section_depth > table_path.size()) continue;
        // The key is written relative to the entry's section: for table_path {a,b} and "b.x = 1"
        // under [a], the new line is "b.key = value".
        TomlPath relative(table_path.begin() + static_cast<std::ptrdiff_t>(section_depth),
                          table_path.end());
        relative.emplace_back(key);
        auto dotted = toml_entry_line(relative, value, newline_);
        if (!dotted) return err(dotted.error());
        return apply({{item.end, item.end, lead_for(item.end, false) + *dotted}});
    }
    // Otherwise the table gets its own header: above its first sub-table, or at the end.
    const std::string header = "[" + toml_key_path(table_path) + "]" + newline_;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // A header below table_path, such as [a.b.c] for {a,b}, must follow [a.b], so the new
        // header goes above it and its comments.
        if (items_[i].kind == TomlItemKind::Header && starts_with(items_[i].path, table_path)) {
            std::size_t at = attached_comments_start(i);
            return apply({{at, at, header + *line + newline_}});
        }
    }
    std::size_t at = content_end();
    return apply({{at, at, lead_for(at, true) + header + *line}});
}

Status TomlDocument::replace_table(const TomlPath& parent, std::string_view key,
                                   const TomlTable& table) {
    if (Status parent_table = check_table(parent); !parent_table) return parent_table;
    const TomlPath full = joined(parent, key);
    auto text = toml_table_text(full, table, newline_);
    if (!text) return err(text.error());
    auto same_key = [&](std::string_view k) { return k == key; };
    std::vector<Splice> splices = removal_splices(parent, same_key);
    // A table with its own header is rewritten where it stands. The splice that also takes the
    // blank lines above it is cut back to start at the header.
    std::size_t header = header_index(full);
    if (header != kNone) {
        // In place: the header line through its last key; the blank lines
        // above it stay.
        std::size_t begin = std::max(items_[header].begin, bom_);
        for (Splice& splice : splices) {
            // Only the splice containing the header's start is rewritten this way. Splices for
            // sub-tables and dotted keys still remove those parts.
            if (splice.begin <= begin && begin < splice.end) splice = {begin, splice.end, *text};
        }
        if (Status applied = apply(std::move(splices)); !applied) return applied;
    } else {
        if (Status applied = apply(std::move(splices)); !applied) return applied;
        // The old key goes from the parsed copy first, since `append_table` refuses a key that
        // already exists there.
        if (toml::table* old = expected_table(parent)) old->erase(key);
        return append_table(parent, key, table);
    }
    toml::table* target = expected_table(parent);
    if (!target) return err(toml_key_path(parent) + " must be a table");
    target->insert_or_assign(key, parsed_table(table));
    return {};
}

Status TomlDocument::append_table(const TomlPath& parent, std::string_view key,
                                  const TomlTable& table) {
    if (Status parent_table = check_table(parent); !parent_table) return parent_table;
    const TomlPath full = joined(parent, key);
    // Checks the parsed copy, so a key made only by dotted keys or sub-table headers also counts
    // as existing.
    if (const toml::table* existing = find_table(expected_, parent); existing && existing->get(key))
        return err(toml_key_path(full) + " already exists");
    auto text = toml_table_text(full, table, newline_);
    if (!text) return err(text.error());
    std::size_t at = content_end();
    // A table nested under parent goes after the content of the last header below parent. The
    // root, or a parent with no header below it, gets the end of the file.
    if (!parent.empty()) {
        for (std::size_t i = items_.size(); i > 0; --i) {
            if (items_[i - 1].kind == TomlItemKind::Header &&
                starts_with(items_[i - 1].path, parent)) {
                at = section_content_end(i - 1);
                break;
            }
        }
    }
    if (Status applied = apply({{at, at, lead_for(at, true) + *text}}); !applied) return applied;
    toml::table* target = expected_table(parent);
    if (!target) return err(toml_key_path(parent) + " must be a table");
    target->insert_or_assign(key, parsed_table(table));
    return {};
}

Result<std::string> TomlDocument::render() const {
    try {
        // The text as the editing left it is parsed again. An error or any difference from
        // `expected_` means the text is never returned.
        toml::table written = toml::parse(std::string_view(text_));
        if (!same_toml(written, expected_))
            return err("the edited TOML does not read back as intended");
    } catch (const toml::parse_error& e) {
        return err("the edited TOML does not parse: " + describe(e));
    }
    return text_;
}

}  // namespace kelvara::formats
