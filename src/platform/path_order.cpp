/*
 * Compares paths by splitting each into typed components (root, leading dot, parent, name) and
 * comparing them pairwise, by kind first and by name bytes second.
 */
#include "platform/path_order.hpp"

#include <algorithm>
#include <vector>

namespace kelvara {
namespace {

// The kinds of component, in their sort order.
enum class Kind { Root = 0, Current = 1, Parent = 2, Name = 3 };

struct Component {
    Kind kind;
    std::string_view name;
};

std::vector<Component> components(std::string_view path) {
    std::vector<Component> out;
    std::size_t i = 0;
    if (!path.empty() && path.front() == '/') {
        out.push_back({Kind::Root, {}});
        i = 1;
    }
    // first is true only for a relative path, so a leading "." is kept in "./bin" but dropped in
    // "/./bin" and in "a/./b".
    bool first = out.empty();
    while (i <= path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        // Doubled and trailing slashes give empty parts that are skipped, so "/usr//bin/" yields
        // Root, "usr", "bin".
        std::string_view part = path.substr(i, end - i);
        if (part == "..") {
            out.push_back({Kind::Parent, part});
        } else if (part == ".") {
            // Only a leading "." of a relative path counts.
            if (first) out.push_back({Kind::Current, part});
        } else if (!part.empty()) {
            out.push_back({Kind::Name, part});
        }
        first = false;
        i = end + 1;
    }
    return out;
}

}  // namespace

int compare_path_components(std::string_view a, std::string_view b) {
    std::vector<Component> left = components(a);
    std::vector<Component> right = components(b);
    std::size_t common = std::min(left.size(), right.size());
    for (std::size_t k = 0; k < common; ++k) {
        if (left[k].kind != right[k].kind) return left[k].kind < right[k].kind ? -1 : 1;
        if (int c = left[k].name.compare(right[k].name); c != 0) return c < 0 ? -1 : 1;
    }
    // When one component list is a prefix of the other, the shorter one sorts first, so "/usr"
    // comes before "/usr/bin".
    if (left.size() == right.size()) return 0;
    return left.size() < right.size() ? -1 : 1;
}

}  // namespace kelvara
