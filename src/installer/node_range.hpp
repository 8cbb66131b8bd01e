// The Node.js versions a package accepts: the range of "engines.node" in its
// package.json, in npm's range syntax ("||" between alternatives; within
// one, blank-separated comparators with <, <=, >, >=, =, ~ or ^, partial and
// x-versions such as 20, 20.x or *, and hyphen ranges "A - B").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/semantic_version.hpp"

namespace kelvara::installer {

class NodeRange {
public:
    // The range, or none when the text is not a range npm would read.
    static std::optional<NodeRange> parse(std::string_view text);

    // Whether the version lies in the range. Pre-release versions count as
    // npm's engine check counts them (pre-releases included): they are
    // compared like any other version, and a bound given by a partial
    // version takes in the pre-releases at its edge, so ">=20" holds
    // 20.0.0-rc.1 and "<22" does not hold 22.0.0-rc.1.
    bool satisfied_by(const update::SemanticVersion& version) const;

    // satisfied_by for a version text such as "v22.11.0"; false when the
    // text is not a version.
    bool satisfied_by(std::string_view version) const;

    struct Comparator {
        enum class Op { Less, LessOrEqual, Greater, GreaterOrEqual, Equal };
        Op op;
        update::SemanticVersion version;
    };

private:
    // Alternatives, each a list of comparators that must all hold; an empty
    // list accepts every version.
    std::vector<std::vector<Comparator>> alternatives_;
};

}  // namespace kelvara::installer
