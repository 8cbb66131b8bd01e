#include "formats/yaml_reader.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <exception>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "formats/json_file.hpp"
#include "formats/yaml_scalar.hpp"
#include "lib/utf8.hpp"

namespace kelvara::formats {
namespace {

// A document the reader refuses although the YAML parser accepted it.
struct Refusal {
    std::string message;
    YAML::Mark mark;
};

std::string at(const std::string& message, const YAML::Mark& mark) {
    if (mark.is_null()) return message;
    return message + " at line " + std::to_string(mark.line + 1) + ", column " +
           std::to_string(mark.column + 1);
}

// The parser writes the escapes "\N" (U+0085) and "\_" (U+00A0) as single
// bytes instead of their UTF-8 encoding; they are put right here. Anything
// else that is not UTF-8 is refused, as the file itself must be UTF-8.
std::string repaired_utf8(const std::string& value, const YAML::Mark& mark) {
    if (is_valid_utf8(value)) return value;
    std::string repaired;
    for (std::size_t i = 0; i < value.size();) {
        std::size_t invalid = 0;
        if (std::size_t length = utf8_sequence_at(value, i, invalid)) {
            repaired.append(value, i, length);
            i += length;
            continue;
        }
        auto byte = static_cast<unsigned char>(value[i]);
        if (byte != 0x85 && byte != 0xA0) throw Refusal{"a string that is not valid UTF-8", mark};
        repaired += '\xC2';
        repaired += value[i];
        ++i;
    }
    return repaired;
}

// What makes two keys of one mapping the same key for a reader: strings by
// their text, plain scalars that resolve to another type by their spelling,
// explicitly tagged scalars by tag and text. (Collections as keys are
// refused before they are compared.)
std::optional<std::string> key_identity(const YamlNode& key) {
    if (key.is_null()) return std::string("~");
    if (!key.is_scalar()) return std::nullopt;
    if (key.tag == YamlNode::NON_SPECIFIC || key.tag == "tag:yaml.org,2002:str")
        return "s:" + key.text;
    if (key.tag == YamlNode::PLAIN) return (reads_as_non_string(key.text) ? "p:" : "s:") + key.text;
    return key.tag + '\0' + key.text;
}

// Builds the tree from the parser's events. Anchors become usable when their
// node is complete, so an alias never refers to a node that contains it.
class TreeBuilder : public YAML::EventHandler {
public:
    YamlRef root;

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}

    void OnAnchor(const YAML::Mark&, const std::string& name) override { anchor_name_ = name; }

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        auto node = yaml_null();
        name(*node, anchor);
        add(node, mark);
        complete(node, anchor);
    }

    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        auto found = anchors_.find(anchor);
        if (found == anchors_.end())
            throw Refusal{"an alias refers to the node that contains it", mark};
        add(found->second, mark);
    }

    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        auto node = std::make_shared<YamlNode>();
        node->kind = YamlNode::Kind::Scalar;
        node->tag = tag;
        node->text = repaired_utf8(value, mark);
        name(*node, anchor);
        add(node, mark);
        complete(node, anchor);
    }

    void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value style) override {
        open(yaml_sequence(), mark, tag, anchor, style);
    }
    void OnSequenceEnd() override { close(); }

    void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value style) override {
        open(yaml_mapping(), mark, tag, anchor, style);
    }
    void OnMapEnd() override {
        if (stack_.back().key)
            throw Refusal{"a mapping ends after a key without its value", YAML::Mark::null_mark()};
        close();
    }

private:
    struct Open {
        YamlRef node;
        YAML::anchor_t anchor;
        YamlRef key;  // a mapping's key waiting for its value
        std::unordered_set<std::string> keys;
    };

    void name(YamlNode& node, YAML::anchor_t anchor) {
        if (anchor != YAML::NullAnchor) node.anchor = anchor_name_;
        anchor_name_.clear();
    }

    void complete(const YamlRef& node, YAML::anchor_t anchor) {
        if (anchor != YAML::NullAnchor) anchors_[anchor] = node;
    }

    void open(YamlRef node, const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
              YAML::EmitterStyle::value style) {
        if (stack_.size() >= static_cast<std::size_t>(MAX_YAML_DEPTH))
            throw Refusal{"nesting deeper than " + std::to_string(MAX_YAML_DEPTH) + " levels",
                          mark};
        node->tag = tag;
        node->flow = style == YAML::EmitterStyle::Flow;
        name(*node, anchor);
        add(node, mark);
        stack_.push_back({std::move(node), anchor, nullptr, {}});
    }

    void close() {
        Open done = std::move(stack_.back());
        stack_.pop_back();
        // "[]" and "{}" look the same in either style; what is added to them
        // later is written in block style.
        if (done.node->items.empty() && done.node->entries.empty()) done.node->flow = false;
        complete(done.node, done.anchor);
    }

    void add(const YamlRef& node, const YAML::Mark& mark) {
        if (stack_.empty()) {
            root = node;
            return;
        }
        Open& parent = stack_.back();
        if (parent.node->is_sequence()) {
            parent.node->items.push_back(node);
        } else if (!parent.key) {
            // No agent reads such a key back as it stands (some refuse the
            // file), and the writer cannot always write it back readably.
            if (node->is_mapping() || node->is_sequence())
                throw Refusal{"a list or mapping as a mapping key", mark};
            if (auto identity = key_identity(*node);
                identity && !parent.keys.insert(*identity).second)
                throw Refusal{"duplicate key " + quoted(*node), mark};
            parent.key = node;
        } else {
            parent.node->entries.push_back({std::move(parent.key), node});
            parent.key = nullptr;
        }
    }

    static std::string quoted(const YamlNode& key) {
        if (key.is_null()) return "null";
        return "\"" + lossy_utf8(key.text) + "\"";
    }

    std::vector<Open> stack_;
    std::unordered_map<YAML::anchor_t, YamlRef> anchors_;
    std::string anchor_name_;
};

// Takes every event and keeps nothing: enough to learn whether a second
// document follows.
class Discard : public YAML::EventHandler {
public:
    YAML::Mark start;
    void OnDocumentStart(const YAML::Mark& mark) override { start = mark; }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

}  // namespace

Result<YamlRef> parse_yaml(std::string_view text, const std::filesystem::path& path) {
    auto refuse = [&](const std::string& error) { return unparsable(path, "YAML", error); };
    // YAML text holds no NUL character, and the parser would take NULs at
    // the start for a UTF-16 or UTF-32 byte pattern and decode the file as such.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
        YAML::Mark mark;
        for (char c : text.substr(0, nul)) {
            if (c == '\n') {
                ++mark.line;
                mark.column = 0;
            } else {
                ++mark.column;
            }
        }
        return refuse(at("a NUL character", mark));
    }
    try {
        std::istringstream in{std::string(text)};
        YAML::Parser parser(in);
        TreeBuilder builder;
        if (!parser.HandleNextDocument(builder) || !builder.root)
            return refuse("the file holds no YAML document");
        Discard rest;
        if (parser.HandleNextDocument(rest))
            return refuse(at("a second YAML document starts", rest.start));
        return std::move(builder.root);
    } catch (const Refusal& refusal) {
        return refuse(at(refusal.message, refusal.mark));
    } catch (const YAML::Exception& e) {
        return refuse(at(e.msg, e.mark));
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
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
