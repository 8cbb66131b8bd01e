// Shared by the tests of the YAML agents: yaml-cpp for reading results back.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

namespace kelvara::test {

// The scalar at a path of keys, as yaml-cpp reads it, with whether it was
// quoted ("!") or plain ("?").
struct ReadBack {
    std::string text;
    std::string tag;
};

inline ReadBack scalar_at(const YAML::Node& node, const std::vector<std::string>& keys,
                          std::size_t next = 0) {
    if (next == keys.size())
        return node.IsScalar() ? ReadBack{node.Scalar(), node.Tag()}
                               : ReadBack{"<not a scalar>", ""};
    if (!node.IsMap()) return {"<not a mapping>", ""};
    const YAML::Node child = node[keys[next]];
    if (!child.IsDefined()) return {"<missing>", ""};
    return scalar_at(child, keys, next + 1);
}

inline ReadBack read_back(const std::string& yaml, const std::vector<std::string>& keys) {
    return scalar_at(YAML::Load(yaml), keys);
}

}  // namespace kelvara::test
