// The one way configurators write YAML back: block style with two-space
// indentation, collections that were written in flow style kept so, key
// order as in the value, anchors and aliases kept, comments gone, one
// trailing newline. Scalars read back as what they were: plain scalars from
// a file stay plain, and strings that a reader would take for something else
// are double-quoted. The text is read back before it is returned and must
// hold the same values, or the writer fails.
#pragma once

#include <string>

#include "formats/yaml_node.hpp"
#include "lib/result.hpp"

namespace kelvara::formats {

// The text of value, or the writer's error text.
Result<std::string> render_yaml(const YamlNode& value);

// Whether two trees hold the same values: kinds, texts, how each scalar
// reads, tags, key order. Anchors and styles aside.
bool same_yaml_values(const YamlNode& a, const YamlNode& b);

}  // namespace kelvara::formats
