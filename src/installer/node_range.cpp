#include "installer/node_range.hpp"

#include <charconv>

namespace kelvara::installer {
namespace {

using update::SemanticVersion;
using Op = NodeRange::Comparator::Op;
using Comparators = std::vector<NodeRange::Comparator>;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// A version with some of its fields left open: "20", "20.x", "*", or whole.
struct Partial {
    int fixed = 0;  // how many of major, minor, patch are given (0 to 3)
    SemanticVersion version;
};

bool is_wildcard(std::string_view part) {
    return part == "x" || part == "X" || part == "*";
}

std::optional<std::uint64_t> number(std::string_view part) {
    // Node's versions stay far below this; it keeps "+ 1" from overflowing.
    if (part.empty() || part.size() > 15) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

std::optional<Partial> parse_partial(std::string_view text) {
    while (!text.empty() && (text.front() == 'v' || text.front() == '=')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::size_t core_end = text.find_first_of("-+");
    std::string_view core = text.substr(0, core_end);
    std::string_view rest = core_end == std::string_view::npos ? "" : text.substr(core_end);

    Partial partial;
    std::uint64_t* fields[] = {&partial.version.major, &partial.version.minor,
                               &partial.version.patch};
    int parts = 0;
    bool open = false;  // a wildcard was met: every later field is open too
    std::size_t start = 0;
    while (true) {
        std::size_t dot = core.find('.', start);
        std::string_view part =
            core.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (parts == 3) return std::nullopt;
        if (is_wildcard(part)) {
            open = true;
        } else {
            auto value = number(part);
            if (!value) return std::nullopt;
            if (!open) {
                *fields[parts] = *value;
                partial.fixed = parts + 1;
            }
        }
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (!rest.empty()) {
        // Pre-release and build parts follow a third field only. After a
        // wildcard ("1.2.x-beta") they are read and then ignored.
        if (parts != 3) return std::nullopt;
        if (partial.fixed != 3) {
            if (!update::parse_semantic_version("0.0.0" + std::string(rest))) return std::nullopt;
            return partial;
        }
        auto whole = update::parse_semantic_version(std::string(core) + std::string(rest));
        if (!whole) return std::nullopt;
        partial.version = std::move(*whole);
    }
    return partial;
}

// The first pre-release of a release: nothing of that release or above
// lies below it.
SemanticVersion floor_of(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
    return SemanticVersion{major, minor, patch, {"0"}, {}};
}

// The first version that the partial matches, pre-releases counted: 20 and
// 20.x begin at 20.0.0-0.
SemanticVersion below(const Partial& p) {
    return floor_of(p.version.major, p.version.minor, p.version.patch);
}

// The first version above every version that the partial matches.
SemanticVersion above(const Partial& p) {
    if (p.fixed == 1) return floor_of(p.version.major + 1, 0, 0);
    return floor_of(p.version.major, p.version.minor + 1, 0);
}

// Nothing satisfies it.
Comparators none() {
    return {{Op::Less, floor_of(0, 0, 0)}};
}

// The comparators of one operator and its partial version. A bound that a
// partial version gives counts the pre-releases at its edge: ">=20" holds
// 20.0.0-rc.1, "<22" does not hold 22.0.0-rc.1.
std::optional<Comparators> desugar(std::string_view op, const Partial& p) {
    const SemanticVersion& v = p.version;
    SemanticVersion low = below(p);
    if (op.empty() || op == "=") {
        if (p.fixed == 0) return Comparators{};
        if (p.fixed < 3) return Comparators{{Op::GreaterOrEqual, low}, {Op::Less, above(p)}};
        return Comparators{{Op::Equal, v}};
    }
    if (op == ">") {
        if (p.fixed == 0) return none();
        if (p.fixed < 3) return Comparators{{Op::GreaterOrEqual, above(p)}};
        return Comparators{{Op::Greater, v}};
    }
    if (op == ">=") {
        if (p.fixed == 0) return Comparators{};
        return Comparators{{Op::GreaterOrEqual, p.fixed == 3 ? v : low}};
    }
    if (op == "<") {
        if (p.fixed == 0) return none();
        if (p.fixed < 3) return Comparators{{Op::Less, low}};
        return Comparators{{Op::Less, v}};
    }
    if (op == "<=") {
        if (p.fixed == 0) return Comparators{};
        if (p.fixed < 3) return Comparators{{Op::Less, above(p)}};
        return Comparators{{Op::LessOrEqual, v}};
    }
    if (op == "~" || op == "~>") {
        if (p.fixed == 0) return Comparators{};
        SemanticVersion from = p.fixed == 3 ? v : low;
        SemanticVersion to =
            p.fixed == 1 ? floor_of(v.major + 1, 0, 0) : floor_of(v.major, v.minor + 1, 0);
        return Comparators{{Op::GreaterOrEqual, from}, {Op::Less, to}};
    }
    if (op == "^") {
        if (p.fixed == 0) return Comparators{};
        SemanticVersion from = p.fixed == 3 ? v : low;
        SemanticVersion to;
        if (p.fixed == 1 || v.major > 0)
            to = floor_of(v.major + 1, 0, 0);
        else if (p.fixed == 2 || v.minor > 0)
            to = floor_of(0, v.minor + 1, 0);
        else
            to = floor_of(0, 0, v.patch + 1);
        return Comparators{{Op::GreaterOrEqual, from}, {Op::Less, to}};
    }
    return std::nullopt;
}

// "A - B": at least A (open fields as zeros), at most B (open fields as
// anything); the pre-releases at either edge count unless A or B names one.
std::optional<Comparators> hyphen_range(std::string_view from_text, std::string_view to_text) {
    auto from = parse_partial(from_text);
    auto to = parse_partial(to_text);
    if (!from || !to) return std::nullopt;
    Comparators out;
    if (from->fixed > 0) {
        const SemanticVersion& v = from->version;
        bool named = from->fixed == 3 && !v.pre_release.empty();
        out.push_back({Op::GreaterOrEqual, named ? v : below(*from)});
    }
    if (to->fixed == 3) {
        const SemanticVersion& v = to->version;
        if (!v.pre_release.empty())
            out.push_back({Op::LessOrEqual, v});
        else
            out.push_back({Op::Less, floor_of(v.major, v.minor, v.patch + 1)});
    } else if (to->fixed > 0) {
        out.push_back({Op::Less, above(*to)});
    }
    return out;
}

// The operator at the start of a comparator, as npm reads it: "<", ">",
// either followed by "=", a lone "=", "~", "~>" or "^". Any further "=" (or
// "v") belongs to the version: ">==20" is ">=20".
std::size_t operator_length(std::string_view word) {
    if (word.starts_with("~>")) return 2;
    if (word.starts_with('~') || word.starts_with('^') || word.starts_with('=')) return 1;
    if (word.starts_with('<') || word.starts_with('>'))
        return word.substr(1).starts_with('=') ? 2 : 1;
    return 0;
}

// One alternative: a hyphen range, or comparators separated by blanks (an
// operator may stand apart from its version: ">= 20").
std::optional<Comparators> parse_alternative(std::string_view text) {
    text = trimmed(text);
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < text.size();) {
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !is_blank(text[end])) ++end;
        words.push_back(text.substr(i, end - i));
        i = end;
    }
    if (words.size() == 3 && words[1] == "-") return hyphen_range(words[0], words[2]);

    Comparators out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string_view word = words[i];
        std::size_t op_end = operator_length(word);
        std::string_view op = word.substr(0, op_end);
        std::string_view version = word.substr(op_end);
        if (version.empty()) {
            if (op.empty() || i + 1 == words.size()) return std::nullopt;
            version = words[++i];
        }
        auto partial = parse_partial(version);
        if (!partial) return std::nullopt;
        auto comparators = desugar(op, *partial);
        if (!comparators) return std::nullopt;
        out.insert(out.end(), comparators->begin(), comparators->end());
    }
    return out;
}

bool holds(const NodeRange::Comparator& c, const SemanticVersion& version) {
    int order = update::compare_precedence(version, c.version);
    switch (c.op) {
        case Op::Less:
            return order < 0;
        case Op::LessOrEqual:
            return order <= 0;
        case Op::Greater:
            return order > 0;
        case Op::GreaterOrEqual:
            return order >= 0;
        case Op::Equal:
            return order == 0;
    }
    return false;
}

}  // namespace

std::optional<NodeRange> NodeRange::parse(std::string_view text) {
    NodeRange range;
    std::size_t start = 0;
    while (true) {
        std::size_t bar = text.find("||", start);
        auto alternative = parse_alternative(
            text.substr(start, bar == std::string_view::npos ? bar : bar - start));
        if (!alternative) return std::nullopt;
        range.alternatives_.push_back(std::move(*alternative));
        if (bar == std::string_view::npos) break;
        start = bar + 2;
    }
    return range;
}

bool NodeRange::satisfied_by(const SemanticVersion& version) const {
    for (const Comparators& alternative : alternatives_) {
        bool all = true;
        for (const Comparator& c : alternative) all = all && holds(c, version);
        if (all) return true;
    }
    return false;
}

bool NodeRange::satisfied_by(std::string_view version) const {
    version = trimmed(version);
    while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
    auto parsed = update::parse_semantic_version(version);
    return parsed && satisfied_by(*parsed);
}

}  // namespace kelvara::installer
