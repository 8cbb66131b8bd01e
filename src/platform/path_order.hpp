// Ordering and equality of paths by their components, not their text:
// "/usr/bin", "/usr/bin/" and "/usr//bin" are one path, and ".npm/bin" sorts
// before ".npm-global/bin" because "npm" is a prefix of "npm-global".
#pragma once

#include <string_view>

namespace kelvara {

// Negative, zero or positive as a sorts before, equal to or after b.
// A leading "/" is the first component and sorts before any name; names
// compare as byte strings; a component-wise prefix sorts first; the empty
// path sorts before everything. "." inside a path is no component.
int compare_path_components(std::string_view a, std::string_view b);

}  // namespace kelvara
