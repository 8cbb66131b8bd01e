#include "formats/yaml_reader.hpp"

#include <libfyaml.h>

#include <exception>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "formats/json_file.hpp"
#include "formats/yaml_scalar.hpp"
#include "lib/utf8.hpp"

namespace kelvara::formats {
namespace {

// A place in the text: 1-based line and column, 0 when unknown.
struct Position {
    int line = 0;
    int column = 0;
};

// A document the reader refuses: the parser's own error, or one of ours.
struct Refusal {
    std::string message;
    Position where;
};

std::string at(const std::string& message, Position where) {
    if (where.line <= 0) return message;
    return message + " at line " + std::to_string(where.line) + ", column " +
           std::to_string(where.column);
}

Position position_of(const fy_mark* mark) {
    if (!mark || mark->line < 0) return {};
    return {mark->line + 1, mark->column + 1};
}

std::string token_text(fy_token* token) {
    if (!token) return {};
    std::size_t length = 0;
    const char* text = fy_token_get_text(token, &length);
    return text ? std::string(text, length) : std::string();
}

// The parser passes bytes through as they stand; the file must be UTF-8.
std::string checked_utf8(std::string text, Position where) {
    if (!is_valid_utf8(text)) throw Refusal{"a string that is not valid UTF-8", where};
    return text;
}

// What makes two keys of one mapping the same key for a reader: strings by
// their text, plain scalars that resolve to another type by their spelling,
// explicitly tagged scalars by tag and text. (Collections as keys are
// refused before they are compared.)
std::optional<std::string> key_identity(const YamlNode& key) {
    if (key.is_null()) return std::string("~");
    if (!key.is_scalar()) return std::nullopt;
    if (key.tag == YamlNode::kNonSpecific || key.tag == "tag:yaml.org,2002:str")
        return "s:" + key.text;
    if (key.tag == YamlNode::kPlain)
        return (reads_as_non_string(key.text) ? "p:" : "s:") + key.text;
    return key.tag + '\0' + key.text;
}

// The plain spellings of null that stand for no value at all.
bool is_plain_null(std::string_view text) {
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// The parser and its collected diagnostics, released together.
class Parser {
public:
    Parser() {
        fy_diag_cfg diag_cfg;
        fy_diag_cfg_default(&diag_cfg);
        diag_cfg.fp = nullptr;
        diag_cfg.output_fn = [](fy_diag*, void*, const char*, std::size_t) {};
        diag_cfg.colorize = false;
        diag_ = fy_diag_create(&diag_cfg);
        if (!diag_) return;
        fy_diag_set_collect_errors(diag_, true);
        fy_parse_cfg cfg{};
        cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_COLLECT_DIAG |
                                                    FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
        cfg.diag = diag_;
        parser_ = fy_parser_create(&cfg);
    }
    ~Parser() {
        if (parser_) fy_parser_destroy(parser_);
        if (diag_) fy_diag_destroy(diag_);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    bool ready() const { return parser_ != nullptr; }

    bool set_text(std::string_view text) {
        return fy_parser_set_string(parser_, text.data(), text.size()) == 0;
    }

    struct EventDeleter {
        fy_parser* parser;
        void operator()(fy_event* event) const { fy_parser_event_free(parser, event); }
    };
    using Event = std::unique_ptr<fy_event, EventDeleter>;

    // The next event; none at the end of the stream or on an error, which
    // is then thrown as the parser's refusal.
    Event next() {
        Event event(fy_parser_parse(parser_), EventDeleter{parser_});
        if (!event && fy_parser_get_stream_error(parser_)) throw error();
        return event;
    }

private:
    Refusal error() const {
        void* iterator = nullptr;
        while (fy_diag_error* found = fy_diag_errors_iterate(diag_, &iterator)) {
            if (found->type < FYET_ERROR || !found->msg) continue;
            return {found->msg, {found->line, found->column}};
        }
        return {"the YAML parser failed", {}};
    }

    fy_diag* diag_ = nullptr;
    fy_parser* parser_ = nullptr;
};

// Builds the tree from the parser's events. Anchors become usable when their
// node is complete, so an alias never refers to a node that contains it.
class TreeBuilder {
public:
    YamlRef root;
    bool done() const { return root && stack_.empty(); }

    void on_event(fy_event& event) {
        Position where = position_of(fy_event_start_mark(&event));
        switch (event.type) {
            case FYET_SCALAR:
                on_scalar(event.scalar, where);
                break;
            case FYET_ALIAS:
                on_alias(event.alias, where);
                break;
            case FYET_SEQUENCE_START:
                open(yaml_sequence(), where, event.sequence_start.anchor, event.sequence_start.tag,
                     event.sequence_start.sequence_start, FYTT_FLOW_SEQUENCE_START);
                break;
            case FYET_MAPPING_START:
                open(yaml_mapping(), where, event.mapping_start.anchor, event.mapping_start.tag,
                     event.mapping_start.mapping_start, FYTT_FLOW_MAPPING_START);
                break;
            case FYET_SEQUENCE_END:
            case FYET_MAPPING_END:
                close(where);
                break;
            default:
                break;
        }
    }

private:
    struct Open {
        YamlRef node;
        bool block;
        Position start;  // a block collection's first "-" or key
        YamlRef key;     // a mapping's key waiting for its value
        Position key_at;
        std::unordered_set<std::string> keys;
    };

    void on_scalar(const fy_event_scalar_data& scalar, Position where) {
        auto node = std::make_shared<YamlNode>();
        std::string text = checked_utf8(token_text(scalar.value), where);
        bool plain = fy_token_scalar_style(scalar.value) == FYSS_PLAIN;
        bool empty = plain && text.empty();
        if (scalar.tag) {
            node->kind = YamlNode::Kind::Scalar;
            node->tag = checked_utf8(token_text(scalar.tag), where);
        } else if (plain && is_plain_null(text)) {
            node->kind = YamlNode::Kind::Null;
        } else {
            node->kind = YamlNode::Kind::Scalar;
            node->tag = std::string(plain ? YamlNode::kPlain : YamlNode::kNonSpecific);
        }
        if (node->is_scalar()) node->text = std::move(text);
        std::string anchor = anchor_of(scalar.anchor, where);
        // A quoted scalar's place is its text; it starts at its quote.
        enum fy_scalar_style style = fy_token_scalar_style(scalar.value);
        if ((style == FYSS_SINGLE_QUOTED || style == FYSS_DOUBLE_QUOTED) && where.column > 1)
            --where.column;
        // An empty value has no place of its own, and a block scalar's is
        // that of its text (its lines' indentation the parser checks).
        Position content;
        if (!empty && style != FYSS_LITERAL && style != FYSS_FOLDED)
            content = position_of(fy_token_start_mark(scalar.value));
        add(node, where, content);
        complete(node, anchor);
    }

    void on_alias(const fy_event_alias_data& alias, Position where) {
        // The event's place is the name; the alias starts at its "*".
        if (where.column > 1) --where.column;
        std::string name = token_text(alias.anchor);
        auto found = anchors_.find(name);
        if (found == anchors_.end()) throw Refusal{"the referenced anchor is not defined", where};
        if (!found->second) throw Refusal{"an alias refers to the node that contains it", where};
        add(found->second, where, where);
    }

    void open(YamlRef node, Position where, fy_token* anchor, fy_token* tag, fy_token* start,
              fy_token_type flow_start) {
        bool flow = start && fy_token_get_type(start) == flow_start;
        Position content = start ? position_of(fy_token_start_mark(start)) : where;
        if (stack_.size() >= static_cast<std::size_t>(kMaxYamlDepth))
            throw Refusal{"nesting deeper than " + std::to_string(kMaxYamlDepth) + " levels",
                          where};
        if (tag) node->tag = checked_utf8(token_text(tag), where);
        node->flow = flow;
        std::string name = anchor_of(anchor, where);
        add(node, where, content);
        // Until the collection is complete its name refers to nothing an
        // alias may use.
        std::size_t definition = 0;
        if (!name.empty()) {
            anchors_[name] = nullptr;
            definition = latest_[name] = ++definitions_;
        }
        stack_.push_back({std::move(node), !flow, content, nullptr, {}, {}});
        open_anchors_.push_back({std::move(name), definition});
    }

    void close(Position where) {
        Open done = std::move(stack_.back());
        stack_.pop_back();
        auto [name, definition] = std::move(open_anchors_.back());
        open_anchors_.pop_back();
        if (done.key) throw Refusal{"a mapping ends after a key without its value", where};
        // "[]" and "{}" look the same in either style; what is added to them
        // later is written in block style.
        if (done.node->items.empty() && done.node->entries.empty()) done.node->flow = false;
        done.node->anchor = name;
        // A name given again inside the collection refers to that later node.
        if (!name.empty() && latest_[name] == definition) anchors_[name] = done.node;
    }

    std::string anchor_of(fy_token* anchor, Position where) {
        if (!anchor) return {};
        std::string name = checked_utf8(token_text(anchor), where);
        return name;
    }

    void complete(const YamlRef& node, const std::string& name) {
        if (name.empty()) return;
        node->anchor = name;
        anchors_[name] = node;
        latest_[name] = ++definitions_;
    }

    // A node that starts on a line below its key or "-" belongs to it only
    // when indented deeper (a list under a key may stand at the key's
    // column); the parser also takes such a line for the value when it
    // stands at the key's column, which no YAML reader does.
    void check_indent(const Open& parent, const YamlNode& node, Position content) {
        if (!parent.block || content.line <= 0 || parent.start.line <= 0) return;
        if (parent.node->is_sequence()) {
            if (content.column <= parent.start.column)
                throw Refusal{"an item is not indented more than its \"-\"", content};
            return;
        }
        if (!parent.key || content.line <= parent.key_at.line) return;
        bool list = node.is_sequence() && !node.flow && content.column == parent.start.column;
        if (content.column <= parent.start.column && !list)
            throw Refusal{"a value is not indented more than its key", content};
    }

    void add(const YamlRef& node, Position where, Position content) {
        if (stack_.empty()) {
            root = node;
            return;
        }
        Open& parent = stack_.back();
        check_indent(parent, *node, content);
        if (parent.node->is_sequence()) {
            parent.node->items.push_back(node);
        } else if (!parent.key) {
            // No agent reads such a key back as it stands (some refuse the
            // file), and the writer cannot always write it back readably.
            if (node->is_mapping() || node->is_sequence())
                throw Refusal{"a list or mapping as a mapping key", where};
            if (auto identity = key_identity(*node);
                identity && !parent.keys.insert(*identity).second)
                throw Refusal{"duplicate key " + quoted(*node), where};
            parent.key = node;
            parent.key_at = content;
        } else {
            parent.node->entries.push_back({std::move(parent.key), node});
            parent.key = nullptr;
        }
    }

    static std::string quoted(const YamlNode& key) {
        if (key.is_null()) return "null";
        return "\"" + key.text + "\"";
    }

    std::vector<Open> stack_;
    std::vector<std::pair<std::string, std::size_t>> open_anchors_;
    // Each anchor name's latest node; null while that node is still open.
    std::unordered_map<std::string, YamlRef> anchors_;
    // Each anchor name's latest definition, counted in the text's order.
    std::unordered_map<std::string, std::size_t> latest_;
    std::size_t definitions_ = 0;
};

// The place of the first NUL character.
Position nul_position(std::string_view text, std::size_t nul) {
    Position where{1, 1};
    for (char c : text.substr(0, nul)) {
        if (c == '\n') {
            ++where.line;
            where.column = 1;
        } else {
            ++where.column;
        }
    }
    return where;
}

}  // namespace

Result<YamlRef> read_yaml(std::string_view text) {
    // YAML text holds no NUL character; the parser would end the text there.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return err(at("a NUL character", nul_position(text, nul)));
    try {
        Parser parser;
        if (!parser.ready() || !parser.set_text(text)) return err("the YAML parser failed");
        TreeBuilder builder;
        int documents = 0;
        while (auto event = parser.next()) {
            if (event->type == FYET_DOCUMENT_START && ++documents > 1) {
                Position where = position_of(fy_event_start_mark(event.get()));
                // An implicit start has no place of its own: its first node's.
                if (where.line == 0)
                    if (auto first = parser.next())
                        where = position_of(fy_event_start_mark(first.get()));
                return err(at("a second YAML document starts", where));
            }
            builder.on_event(*event);
        }
        if (!builder.done()) return err("the file holds no YAML document");
        return std::move(builder.root);
    } catch (const Refusal& refusal) {
        return err(at(refusal.message, refusal.where));
    } catch (const std::exception& e) {
        return err(e.what());
    }
}

Result<YamlRef> parse_yaml(std::string_view text, const std::filesystem::path& path) {
    auto value = read_yaml(text);
    if (!value) return unparsable(path, "YAML", value.error());
    return value;
}

Result<YamlRef> parse_yaml_mapping(const std::optional<std::string>& text,
                                   const std::filesystem::path& path) {
    if (!text) return yaml_mapping();
    auto value = parse_yaml(*text, path);
    if (!value) return value;
    if (!(*value)->is_mapping()) return err(display_path(path) + " must contain a YAML mapping");
    return value;
}

}  // namespace kelvara::formats
