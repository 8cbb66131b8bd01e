#include "formats/yaml_writer.hpp"

#include <yaml-cpp/emitter.h>
#include <yaml-cpp/emittermanip.h>
#include <yaml-cpp/null.h>

#include <algorithm>
#include <exception>
#include <string_view>
#include <unordered_map>

#include "formats/yaml_scalar.hpp"

namespace kelvara::formats {
namespace {

constexpr std::string_view CORE_TAG_PREFIX = "tag:yaml.org,2002:";
constexpr std::size_t LONG_KEY_BYTES = 128;

class Writer {
public:
    explicit Writer(YAML::Emitter& out) : out_(out) {}

    void write(const YamlNode& node) {
        // A node met again after its anchor was written is an alias to it,
        // unless the name has meanwhile been given to another node.
        if (!node.anchor.empty()) {
            const std::string& name = anchor_name(node);
            auto bound = bound_.find(name);
            if (bound != bound_.end() && bound->second == &node) {
                out_ << YAML::Alias(name);
                return;
            }
            bound_[name] = &node;
            out_ << YAML::Anchor(name);
        }
        switch (node.kind) {
            case YamlNode::Kind::Null:
                out_ << YAML::Null;
                break;
            case YamlNode::Kind::Scalar:
                write_scalar(node);
                break;
            case YamlNode::Kind::Sequence:
                write_tag(node.tag);
                if (keeps_flow(node)) out_ << YAML::Flow;
                out_ << YAML::BeginSeq;
                for (const YamlRef& item : node.items) write(*item);
                out_ << YAML::EndSeq;
                break;
            case YamlNode::Kind::Mapping:
                write_tag(node.tag);
                if (keeps_flow(node)) out_ << YAML::Flow;
                out_ << YAML::BeginMap;
                for (const YamlEntry& entry : node.entries) {
                    // A plain "key:" may be at most 1024 characters long, its
                    // quotes and escapes included; long keys follow "? ".
                    if (entry.key->text.size() > LONG_KEY_BYTES) out_ << YAML::LongKey;
                    out_ << YAML::Key;
                    write(*entry.key);
                    out_ << YAML::Value;
                    write(*entry.value);
                }
                out_ << YAML::EndMap;
                break;
        }
    }

private:
    // A flow collection stays in flow style unless a key inside it is too
    // long for "key:", which only the block style's "? key" writes readably.
    bool keeps_flow(const YamlNode& node) { return node.flow && !has_long_key(node); }

    bool has_long_key(const YamlNode& node) {
        auto known = long_keys_.find(&node);
        if (known != long_keys_.end()) return known->second;
        bool found = false;
        for (const YamlRef& item : node.items) found = found || has_long_key(*item);
        for (const YamlEntry& entry : node.entries)
            found = found || entry.key->text.size() > LONG_KEY_BYTES || has_long_key(*entry.value);
        long_keys_[&node] = found;
        return found;
    }

    // The file's anchor name, or one of ours for a name the emitter cannot
    // write back. A clash with a file's name costs only a repeated value:
    // an alias is written only while its name is bound to its node.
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
    void write_tag(std::string_view tag) {
        if (tag == YamlNode::PLAIN || tag == YamlNode::NON_SPECIFIC || tag.empty()) return;
        auto short_form = [](std::string_view name) {
            return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.' || c == '/';
            });
        };
        if (tag.starts_with(CORE_TAG_PREFIX) && short_form(tag.substr(CORE_TAG_PREFIX.size())))
            out_ << YAML::SecondaryTag(std::string(tag.substr(CORE_TAG_PREFIX.size())));
        else if (tag.starts_with('!') && short_form(tag.substr(1)))
            out_ << YAML::LocalTag(std::string(tag.substr(1)));
        else
            out_ << YAML::VerbatimTag(std::string(tag));
    }

    void write_scalar(const YamlNode& node) {
        // A plain scalar is written as it was read, so a number stays a
        // number; every other string that looks like one is quoted.
        write_tag(node.tag);
        if ((node.tag != YamlNode::PLAIN && reads_as_non_string(node.text)) ||
            has_control_character(node.text))
            out_ << YAML::DoubleQuoted;
        out_ << node.text;
    }

    YAML::Emitter& out_;
    std::unordered_map<std::string, const YamlNode*> bound_;
    std::unordered_map<const YamlNode*, std::string> renamed_;
    std::unordered_map<const YamlNode*, bool> long_keys_;
};

}  // namespace

Result<std::string> render_yaml(const YamlNode& value) {
    try {
        YAML::Emitter out;
        out.SetIndent(2);
        Writer(out).write(value);
        if (!out.good()) return err("YAML writer failed: " + out.GetLastError());
        std::string text = out.c_str();
        text += '\n';
        return text;
    } catch (const std::exception& e) {
        return err(std::string("YAML writer failed: ") + e.what());
    }
}

}  // namespace kelvara::formats
