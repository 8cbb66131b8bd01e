// libFuzzer target: the TOML editor on any text the parser accepts.
// - The scanner must follow every text the parser accepts.
// - With no edit, the rendered text is the input, byte for byte.
// - The edits the configurators make either refuse with "... must be a
//   table" or produce a text that reads back as intended (render succeeds).
// - Making the same edits again on that text changes nothing.
//
// dictionary: toml.dict
// run-option: -max_len=8192
//
// source: formats/toml_document.cpp
// source: formats/toml_scan.cpp
// source: formats/toml_write.cpp
// source: lib/utf8.cpp
//
// The parser library's header marks a branch of its white-space test
// "unreachable" that non-ASCII letters reach (U+00A1 to U+0499, U+2CEE to
// U+30E7, U+FC06 to U+FEFE outside strings and comments); its shipped build
// answers "not white space" there. That check is left out so that the
// sanitizer keeps looking at the editor.
// compile-option: -fno-sanitize=unreachable
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/toml_document.hpp"

namespace {

using kelvara::Status;
using kelvara::formats::TomlDocument;
using kelvara::formats::TomlTable;

[[noreturn]] void fail(const char* what, const std::string& detail, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n--- text ---\n%s\n------------\n", what, detail.c_str(),
                 text.c_str());
    std::abort();
}

bool numbered(std::string_view key) {
    return key.starts_with("kelvara-");
}
bool ours(std::string_view key) {
    return key == "kelvara" || numbered(key);
}

// A table path of the text, chosen by the text itself: every parent of a
// header or of an entry counts, the root too.
kelvara::formats::TomlPath some_table(const std::string& text) {
    std::vector<kelvara::formats::TomlPath> paths{{}};
    auto items = kelvara::formats::scan_toml(text);
    if (items) {
        for (const auto& item : *items) {
            if (item.kind == kelvara::formats::TomlItemKind::Blank ||
                item.kind == kelvara::formats::TomlItemKind::Comment)
                continue;
            std::size_t depth = item.path.size();
            if (item.kind == kelvara::formats::TomlItemKind::Entry) --depth;
            for (std::size_t k = 1; k <= depth; ++k)
                paths.emplace_back(item.path.begin(),
                                   item.path.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
    std::size_t pick = 0;
    for (unsigned char c : text) pick = pick * 31 + c;
    return paths[pick % paths.size()];
}

// Codex-like, Grok-like and Kimi-like edits, and the four edits on a table of
// the text's own; false when a table check refuses.
bool edit(TomlDocument& doc, int flavour, const kelvara::formats::TomlPath& table) {
    auto must = [&](Status status) {
        if (!status) fail("edit failed", status.error(), doc.text());
    };
    switch (flavour) {
        case 0:
            if (!doc.check_table({"model_providers"}) || !doc.check_table({"profiles"}))
                return false;
            must(doc.set_value({}, "model_provider", "kelvara"));
            must(doc.set_value({}, "model", "gpt-5"));
            must(doc.replace_table({"model_providers"}, "kelvara",
                                   TomlTable{{"name", "Kelvara"}, {"requires_openai_auth", true}}));
            must(doc.remove_entries({"profiles"}, numbered));
            must(doc.append_table({"profiles"}, "kelvara-1", TomlTable{{"model", "a"}}));
            must(doc.append_table({"profiles"}, "kelvara-2", TomlTable{{"model", "b"}}));
            return true;
        case 1:
            if (!doc.check_table({"models"})) return false;
            must(doc.set_value({"models"}, "default", "kelvara"));
            if (!doc.check_table({"model"})) return false;
            must(doc.replace_table({"model"}, "kelvara",
                                   TomlTable{{"model", "m"}, {"context_window", std::int64_t{1}}}));
            return true;
        case 3:
            if (!doc.check_table(table)) return false;
            must(doc.set_value(table, "k", "v"));
            must(doc.replace_table(table, "t", TomlTable{{"a", std::int64_t{1}}}));
            must(doc.remove_entries(
                table, [](std::string_view key) { return key == "new" || key.starts_with("x"); }));
            must(doc.append_table(table, "new", TomlTable{{"b", true}}));
            return true;
        default:
            if (!doc.check_table({"providers"})) return false;
            must(doc.replace_table({"providers"}, "kelvara", TomlTable{{"type", "openai"}}));
            if (!doc.check_table({"models"})) return false;
            must(doc.remove_entries({"models"}, ours));
            must(doc.append_table({"models"}, "kelvara", TomlTable{{"model", "a"}}));
            must(doc.append_table({"models"}, "kelvara-2",
                                  TomlTable{{"capabilities", std::vector<std::string>{"x"}}}));
            must(doc.set_value({}, "default_model", "kelvara"));
            return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    bool accepted = true;
    try {
        (void)toml::parse(std::string_view(text));
    } catch (const toml::parse_error&) {
        accepted = false;
    }
    auto doc = TomlDocument::parse(text);
    if (!doc) {
        if (accepted) fail("scanner refused a text the parser accepts", doc.error(), text);
        return 0;
    }
    auto unedited = doc->render();
    if (!unedited || *unedited != text) fail("unedited render differs", "", text);

    const kelvara::formats::TomlPath table = some_table(text);
    for (int flavour = 0; flavour < 4; ++flavour) {
        auto first = TomlDocument::parse(text);
        if (!edit(*first, flavour, table)) continue;
        auto once = first->render();
        if (!once) fail("edited text does not read back", once.error(), first->text());
        auto second = TomlDocument::parse(*once);
        if (!second) fail("edited text does not parse", second.error(), *once);
        if (!edit(*second, flavour, table)) fail("second run refused", "", *once);
        auto twice = second->render();
        if (!twice) fail("second edit does not read back", twice.error(), second->text());
        if (*twice != *once) fail("second run changed the text", *twice, *once);
    }
    return 0;
}
