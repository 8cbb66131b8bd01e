#include "formats/yaml_writer.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>

#include "formats/yaml_reader.hpp"
#include "formats/yaml_scalar.hpp"
#include "lib/short_escape.hpp"

namespace kelvara::formats {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";
constexpr std::size_t kLongKeyBytes = 128;
constexpr std::size_t kIndent = 2;

bool is_blank_or_break(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The code point of the UTF-8 sequence at text[i] and its length (text is
// valid UTF-8).
char32_t code_point_at(std::string_view text, std::size_t i, std::size_t& length) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
        length = 1;
        return byte;
    }
    length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    char32_t code = byte & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return code;
}

// Characters a YAML file may not hold as they are (outside the printable
// set), and those a reader could take for something else: written escaped.
bool needs_escape(char32_t c) {
    if (c == '\t' || c == '\n') return false;
    // U+0085, U+2028 and U+2029 are line breaks to a YAML 1.1 reader.
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0xA0) || c == 0x2028 || c == 0x2029 ||
           c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
}

// Whether "---" or "..." starts text as a document marker would: alone or
// before white space.
bool starts_like_marker(std::string_view text) {
    return (text.starts_with("---") || text.starts_with("...")) &&
           (text.size() == 3 || is_blank_or_break(text[3]));
}

// Whether text can stand as a plain scalar in a block (or, with in_flow, a
// flow) collection and read back as the same text; line_start: it starts a
// line, where "---" and "..." mark documents (before a key's ":" they
// alone do not).
bool valid_plain(std::string_view text, bool in_flow, bool line_start, bool key) {
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")
        return false;
    // The first character: no indicator, no white space.
    char first = text.front();
    std::string_view indicators = in_flow ? "?,[]{}#&*!|>'\"%@`" : ",[]{}#&*!|>'\"%@`";
    if (is_blank_or_break(first) || indicators.find(first) != std::string_view::npos) return false;
    std::string_view dashes = in_flow ? "-:" : "-?:";
    if (dashes.find(first) != std::string_view::npos &&
        (text.size() == 1 || is_blank_or_break(text[1])))
        return false;
    if (line_start && starts_like_marker(text) && !(key && text.size() == 3)) return false;
    // White space at the end would be lost.
    if (text.back() == ' ' || text.back() == '\t') return false;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        char next = i + 1 < text.size() ? text[i + 1] : '\0';
        bool at_end = i + 1 == text.size();
        // ": " ends a key, " #" starts a comment; in flow "," and brackets end the scalar.
        if (c == ':' && (at_end || is_blank_or_break(next))) return false;
        if (in_flow && c == ':' && (next == ',' || next == ']' || next == '}')) return false;
        if (in_flow && std::string_view(",?[]{}").find(c) != std::string_view::npos) return false;
        if (is_blank_or_break(c) && next == '#') return false;
        if (c == '\t' || c == '\n' || c == '\r') return false;
        std::size_t length = 1;
        char32_t code = code_point_at(text, i, length);
        // A no-break space is no white space to a reader: it may stand plain.
        if (code != 0xA0 && needs_escape(code)) return false;
        i += length;
    }
    return true;
}

void append_escape(std::string& out, char32_t code) {
    static constexpr char kHex[] = "0123456789abcdef";
    int digits = code < 0xFF ? 2 : code < 0xFFFF ? 4 : 8;
    out += '\\';
    out += digits == 2 ? 'x' : digits == 4 ? 'u' : 'U';
    for (int d = digits; d > 0; --d) out += kHex[(code >> (4 * (d - 1))) & 0xF];
}

std::string double_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        char32_t code = code_point_at(text, i, length);
        if (std::string_view escape = short_escape(code); !escape.empty())
            out += escape;
        else if (needs_escape(code))
            append_escape(out, code);
        else
            out.append(text.substr(i, length));
        i += length;
    }
    out += '"';
    return out;
}

// How a reader takes a scalar: as a string, by its explicit tag, or (a
// plain scalar a reader resolves) as a number, boolean, null or date.
std::string_view scalar_class(const YamlNode& node) {
    if (node.tag == YamlNode::kNonSpecific) return "str";
    if (node.tag == YamlNode::kPlain) return resolves_to_non_string(node.text) ? "?" : "str";
    return node.tag;
}

// A collection's tag; the non-specific "!" says no more than no tag.
std::string_view collection_tag(const YamlNode& node) {
    return node.tag == YamlNode::kNonSpecific ? YamlNode::kPlain : std::string_view(node.tag);
}

// Whether two trees hold the same values: kinds, texts, how each scalar
// reads, tags, key order. Anchors and styles aside.
bool same_values(const YamlNode& a, const YamlNode& b,
                 std::set<std::pair<const YamlNode*, const YamlNode*>>& seen) {
    if (!seen.insert({&a, &b}).second) return true;
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case YamlNode::Kind::Null:
            return true;
        case YamlNode::Kind::Scalar:
            return a.text == b.text && scalar_class(a) == scalar_class(b);
        case YamlNode::Kind::Sequence:
            if (collection_tag(a) != collection_tag(b) || a.items.size() != b.items.size())
                return false;
            for (std::size_t i = 0; i < a.items.size(); ++i)
                if (!same_values(*a.items[i], *b.items[i], seen)) return false;
            return true;
        case YamlNode::Kind::Mapping:
            if (collection_tag(a) != collection_tag(b) || a.entries.size() != b.entries.size())
                return false;
            for (std::size_t i = 0; i < a.entries.size(); ++i)
                if (!same_values(*a.entries[i].key, *b.entries[i].key, seen) ||
                    !same_values(*a.entries[i].value, *b.entries[i].value, seen))
                    return false;
            return true;
    }
    return false;
}

// Writes the tree: block collections one entry a line, two spaces deeper
// per level, a list's items under its key indented too; flow collections
// on one line; every collection inside a flow one in flow style too.
class Writer {
public:
    std::string out;

    void top(const YamlNode& node) {
        bool alias = false;
        bool begun = write_properties(node, 0, false, alias);
        Layout layout = layout_of(node, false, alias);
        if (layout == Layout::Inline) {
            // A plain "---" or "..." stays plain after an explicit start.
            if (!begun && !alias && node.is_scalar() && node.tag == YamlNode::kPlain &&
                starts_like_marker(node.text) && !has_control_character(node.text) &&
                valid_plain(node.text, false, false, false))
                out += "---";
            inline_node(node, false, begun || !out.empty(), alias);
            return;
        }
        if (begun) out += '\n';
        block_body(node, 0, layout);
    }

private:
    // How a node is placed: on the line of its key or "-", or below it.
    enum class Layout { Inline, Block, EmptyBlock };

    Layout layout_of(const YamlNode& node, bool in_flow, bool alias) {
        if (in_flow || alias || !(node.is_mapping() || node.is_sequence())) return Layout::Inline;
        // An empty collection keeps the place of a block one; it is written
        // "[]" or "{}" there.
        if (node.items.empty() && node.entries.empty())
            return node.flow ? Layout::Inline : Layout::EmptyBlock;
        return keeps_flow(node) ? Layout::Inline : Layout::Block;
    }

    std::size_t column() const {
        auto newline = out.rfind('\n');
        return newline == std::string::npos ? out.size() : out.size() - newline - 1;
    }

    void indent_to(std::size_t indent) {
        std::size_t col = column();
        if (col < indent) out.append(indent - col, ' ');
    }

    // A space before what follows unless the line has nothing yet, then
    // spaces up to indent.
    void space_or_indent(bool space, std::size_t indent) {
        if (space && column() > 0) out += ' ';
        indent_to(indent);
    }

    // A flow collection stays in flow style unless a key inside it is too
    // long for "key:", which only the block style's "? key" writes readably.
    bool keeps_flow(const YamlNode& node) { return node.flow && !has_long_key(node); }

    bool has_long_key(const YamlNode& node) {
        auto known = long_keys_.find(&node);
        if (known != long_keys_.end()) return known->second;
        long_keys_[&node] = false;  // a node met again inside itself adds nothing
        bool found = false;
        for (const YamlRef& item : node.items) found = found || has_long_key(*item);
        for (const YamlEntry& entry : node.entries)
            found = found || entry.key->text.size() > kLongKeyBytes || has_long_key(*entry.value);
        long_keys_[&node] = found;
        return found;
    }

    // The anchor and tag before a node, each after a space when space is
    // set or the line already has something; whether any was written. A
    // node met again after its anchor was written is an alias to it
    // (alias), unless the name has meanwhile been given to another node.
    bool write_properties(const YamlNode& node, std::size_t indent, bool space, bool& alias) {
        alias = false;
        bool written = false;
        if (!node.anchor.empty()) {
            const std::string& name = anchor_name(node);
            auto bound = bound_.find(name);
            if (bound != bound_.end() && bound->second == &node) {
                alias = true;
                return false;
            }
            bound_[name] = &node;
            space_or_indent(space, indent);
            out += '&' + name;
            written = true;
        }
        std::string tag = tag_text(node.tag);
        if (!tag.empty()) {
            space_or_indent(space || written, indent);
            out += tag;
            written = true;
        }
        return written;
    }

    // The file's anchor name, or one of ours for a name we cannot write
    // back. A clash with a file's name costs only a repeated value: an
    // alias is written only while its name is bound to its node.
    const std::string& anchor_name(const YamlNode& node) {
        bool writable = std::all_of(node.anchor.begin(), node.anchor.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-' || c == '.';
        });
        if (writable) return node.anchor;
        auto [found, added] = renamed_.try_emplace(&node);
        if (added) found->second = "anchor" + std::to_string(renamed_.size());
        return found->second;
    }

    // Core tags as "!!str", local ones as "!name", others and names with
    // characters the short forms cannot carry as "!<...>".
    static std::string tag_text(std::string_view tag) {
        if (tag == YamlNode::kPlain || tag == YamlNode::kNonSpecific || tag.empty()) return {};
        auto short_form = [](std::string_view name) {
            return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.' || c == '/';
            });
        };
        if (tag.starts_with(kCoreTagPrefix) && short_form(tag.substr(kCoreTagPrefix.size())))
            return "!!" + std::string(tag.substr(kCoreTagPrefix.size()));
        if (tag.starts_with('!') && short_form(tag.substr(1))) return std::string(tag);
        // The verbatim form holds URI characters; others (and "%") are
        // written as "%" and two hexadecimal digits, which readers decode.
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string verbatim = "!<";
        for (char c : tag) {
            auto byte = static_cast<unsigned char>(c);
            bool uri = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-#;/?:@&=+$,_.!~*'()[]").find(c) != std::string_view::npos;
            if (uri) {
                verbatim += c;
            } else {
                verbatim += '%';
                verbatim += kHex[byte >> 4];
                verbatim += kHex[byte & 0xF];
            }
        }
        return verbatim + ">";
    }

    // A node that stays on the current line: scalar, null, alias, a flow
    // collection. Its properties are already written; space says whether a
    // space separates it from what the line holds.
    void inline_node(const YamlNode& node, bool in_flow, bool space, bool alias, bool key = false) {
        space_or_indent(space, 0);
        if (alias) {
            out += '*' + anchor_name(node);
            return;
        }
        switch (node.kind) {
            case YamlNode::Kind::Null:
                out += '~';
                return;
            case YamlNode::Kind::Scalar:
                out += scalar_text(node, in_flow, key);
                return;
            case YamlNode::Kind::Sequence: {
                out += '[';
                bool first = true;
                for (const YamlRef& item : node.items) {
                    if (!first) out += ',';
                    flow_entry(*item, !first);
                    first = false;
                }
                out += ']';
                return;
            }
            case YamlNode::Kind::Mapping: {
                out += '{';
                bool first = true;
                for (const YamlEntry& entry : node.entries) {
                    if (!first) out += ',';
                    bool key_alias = flow_entry(*entry.key, !first);
                    if (key_alias) out += ' ';
                    out += ':';
                    flow_entry(*entry.value, true);
                    first = false;
                }
                out += '}';
                return;
            }
        }
    }

    // One node inside a flow collection; whether it was an alias.
    bool flow_entry(const YamlNode& node, bool space) {
        bool alias = false;
        bool begun = write_properties(node, 0, space, alias);
        inline_node(node, true, space || begun, alias);
        return alias;
    }

    // A plain scalar is written as it was read, so a number stays a
    // number; every other string that looks like one is quoted, and so is
    // any text that plain style would not carry back whole.
    std::string scalar_text(const YamlNode& node, bool in_flow, bool key) {
        bool quote = (node.tag != YamlNode::kPlain && reads_as_non_string(node.text)) ||
                     has_control_character(node.text) ||
                     !valid_plain(node.text, in_flow, column() == 0, key);
        return quote ? double_quoted(node.text) : node.text;
    }

    // The entries of a block collection at indent (or its "[]" or "{}").
    // The line holds what comes before: nothing, or "- " for a mapping's
    // first key.
    void block_body(const YamlNode& node, std::size_t indent, Layout layout) {
        if (layout == Layout::EmptyBlock) {
            indent_to(indent);
            out += node.is_sequence() ? "[]" : "{}";
            return;
        }
        if (node.is_sequence())
            block_sequence(node, indent);
        else
            block_mapping(node, indent);
    }

    void block_sequence(const YamlNode& node, std::size_t indent) {
        bool first = true;
        for (const YamlRef& item : node.items) {
            if (!first) out += '\n';
            first = false;
            indent_to(indent);
            out += '-';
            bool alias = false;
            bool begun = write_properties(*item, indent + kIndent, false, alias);
            Layout layout = layout_of(*item, false, alias);
            if (layout == Layout::Inline) {
                indent_to(indent + kIndent);
                inline_node(*item, false, begun, alias);
                continue;
            }
            // A mapping starts on the line of its "-", unless properties
            // stand there; a list always starts below.
            if (item->is_sequence() || begun) out += '\n';
            block_body(*item, indent + kIndent, layout);
        }
    }

    void block_mapping(const YamlNode& node, std::size_t indent) {
        bool first = true;
        for (const YamlEntry& entry : node.entries) {
            if (!first) out += '\n';
            first = false;
            const YamlNode& key = *entry.key;
            const YamlNode& value = *entry.value;
            bool alias = false;
            // A plain "key:" may be at most 1024 characters long, its quotes
            // and escapes included; long keys follow "? ".
            if (key.text.size() > kLongKeyBytes) {
                indent_to(indent);
                out += '?';
                bool begun = write_properties(key, indent + 1, true, alias);
                inline_node(key, false, true, alias);
                (void)begun;
                out += '\n';
                indent_to(indent);
                out += ':';
                // The value starts on the line of its ":", as an item does
                // on the line of its "-".
                begun = write_properties(value, indent + kIndent, true, alias);
                Layout layout = layout_of(value, false, alias);
                if (layout == Layout::Inline) {
                    inline_node(value, false, true, alias);
                    continue;
                }
                if (begun) out += '\n';
                block_body(value, indent + kIndent, layout);
                continue;
            }
            bool begun = write_properties(key, indent, false, alias);
            indent_to(indent);
            inline_node(key, false, begun, alias, true);
            if (alias) out += ' ';
            out += ':';
            write_properties(value, indent + kIndent, true, alias);
            Layout layout = layout_of(value, false, alias);
            if (layout == Layout::Inline) {
                inline_node(value, false, true, alias);
            } else {
                out += '\n';
                block_body(value, indent + kIndent, layout);
            }
        }
    }

    std::unordered_map<std::string, const YamlNode*> bound_;
    std::unordered_map<const YamlNode*, std::string> renamed_;
    std::unordered_map<const YamlNode*, bool> long_keys_;
};

}  // namespace

Result<std::string> render_yaml(const YamlNode& value) {
    Writer writer;
    writer.top(value);
    std::string text = std::move(writer.out);
    text += '\n';
    // What is written must read back as the values it was written from; a
    // writer fault stops here instead of reaching the user's file.
    auto back = read_yaml(text);
    if (!back) return err("YAML writer failed: the text does not read back: " + back.error());
    if (!same_yaml_values(value, **back))
        return err("YAML writer failed: the text reads back as other values");
    return text;
}

bool same_yaml_values(const YamlNode& a, const YamlNode& b) {
    std::set<std::pair<const YamlNode*, const YamlNode*>> seen;
    return same_values(a, b, seen);
}

}  // namespace kelvara::formats
