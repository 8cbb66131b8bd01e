// A strict semantic version (major.minor.patch, optional pre-release and
// build parts) and its precedence order.
//
// Strict means: exactly three numeric fields without leading zeros, and
// pre-release and build identifiers made of ASCII letters, digits and "-",
// none of them empty; numeric pre-release identifiers have no leading zeros.
// Nothing around the text is trimmed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace kelvara::update {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // identifiers between "-" and "+"
    std::string build;                     // after "+"; ignored by the order
};

// The version, or a description of what is wrong with the text.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Negative, zero or positive as a precedes, equals or follows b: numeric
// fields first, a pre-release below its release, pre-release identifiers
// field by field (numbers numerically and below words), build ignored.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace kelvara::update
