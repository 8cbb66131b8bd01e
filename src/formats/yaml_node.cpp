/*
 * Constructs nodes and edits mappings and sequences in place. find and set match keys by scalar
 * text, so a null key never matches. set and append switch a flow collection to block style before
 * adding a mapping or sequence to it.
 */
#include "formats/yaml_node.hpp"

namespace kelvara::formats {

YamlRef yaml_string(std::string text) {
    auto node = std::make_shared<YamlNode>();
    node->kind = YamlNode::Kind::Scalar;
    // The non-specific tag is what quoted scalars carry, so a text such as true stays a string
    // rather than a boolean.
    node->tag = std::string(YamlNode::kNonSpecific);
    node->text = std::move(text);
    return node;
}

YamlRef yaml_bool(bool value) {
    auto node = std::make_shared<YamlNode>();
    node->kind = YamlNode::Kind::Scalar;
    // This keeps the default plain tag, so the text is taken as a boolean.
    node->text = value ? "true" : "false";
    return node;
}

YamlRef yaml_mapping() {
    auto node = std::make_shared<YamlNode>();
    node->kind = YamlNode::Kind::Mapping;
    return node;
}

YamlRef yaml_sequence() {
    auto node = std::make_shared<YamlNode>();
    node->kind = YamlNode::Kind::Sequence;
    return node;
}

YamlRef yaml_null() {
    return std::make_shared<YamlNode>();
}

bool scalar_equals(const YamlNode& node, std::string_view text) {
    return node.is_scalar() && node.text == text;
}

YamlRef find(const YamlNode& mapping, std::string_view key) {
    for (const YamlEntry& entry : mapping.entries)
        if (scalar_equals(*entry.key, key)) return entry.value;
    return nullptr;
}

namespace {

void unfold_for(YamlNode& collection, const YamlNode& value) {
    // This only clears flow; a block collection is never turned back into flow.
    if (value.is_mapping() || value.is_sequence()) collection.flow = false;
}

}  // namespace

void set(YamlNode& mapping, std::string_view key, YamlRef value) {
    unfold_for(mapping, *value);
    for (YamlEntry& entry : mapping.entries) {
        if (scalar_equals(*entry.key, key)) {
            entry.value = std::move(value);
            return;
        }
    }
    // A new key is a string node, appended after every existing entry.
    mapping.entries.push_back({yaml_string(std::string(key)), std::move(value)});
}

YamlRef find_or_add(YamlNode& mapping, std::string_view key, YamlRef empty) {
    if (YamlRef found = find(mapping, key)) return found;
    set(mapping, key, empty);
    return empty;
}

void append(YamlNode& sequence, YamlRef value) {
    unfold_for(sequence, *value);
    sequence.items.push_back(std::move(value));
}

}  // namespace kelvara::formats
