// The YAML value the configurators edit: mappings that keep their key order,
// sequences, scalars that remember whether they were plain or quoted, tags,
// anchors and the flow or block style of collections. An alias shares the
// node it refers to, so a file's anchors and aliases are written back as such.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara::formats {

struct YamlNode;
using YamlRef = std::shared_ptr<YamlNode>;

struct YamlEntry {
    YamlRef key;
    YamlRef value;
};

struct YamlNode {
    enum class Kind { Null, Scalar, Sequence, Mapping };

    // The tag of a scalar or collection: "?" for a plain scalar or an untagged
    // collection, "!" for a quoted or block scalar without a tag, else the
    // explicit tag as resolved by the reader ("tag:yaml.org,2002:str", "!x").
    static constexpr std::string_view kPlain = "?";
    static constexpr std::string_view kNonSpecific = "!";

    Kind kind = Kind::Null;
    std::string tag = std::string(kPlain);
    std::string text;                // a scalar's value
    std::string anchor;              // the anchor name given in the file, "" for none
    bool flow = false;               // a collection written in flow style ([a, b] or {a: b})
    std::vector<YamlRef> items;      // a sequence's items
    std::vector<YamlEntry> entries;  // a mapping's entries, in file order

    bool is_mapping() const { return kind == Kind::Mapping; }
    bool is_sequence() const { return kind == Kind::Sequence; }
    bool is_scalar() const { return kind == Kind::Scalar; }
    bool is_null() const { return kind == Kind::Null; }
};

// A string value: always read back as a string, whatever its text looks like.
YamlRef yaml_string(std::string text);
// The booleans true and false.
YamlRef yaml_bool(bool value);
YamlRef yaml_mapping();
YamlRef yaml_sequence();
YamlRef yaml_null();

// Whether node is a scalar holding exactly text (plain, quoted or tagged).
bool scalar_equals(const YamlNode& node, std::string_view text);

// The value of the first entry of mapping whose key is the scalar key, or
// null when there is none.
YamlRef find(const YamlNode& mapping, std::string_view key);

// Gives the first entry with the scalar key the new value at its position,
// or appends an entry with a string key.
void set(YamlNode& mapping, std::string_view key, YamlRef value);

// The value under the scalar key; when there is none, empty is appended
// under it first and returned.
YamlRef find_or_add(YamlNode& mapping, std::string_view key, YamlRef empty);

// Appends an item to a sequence.
void append(YamlNode& sequence, YamlRef value);

// set and append turn a flow collection ([a, b] or {a: b}) that receives a
// list or mapping into a block one, so that what is added reads one key a
// line.

}  // namespace kelvara::formats
