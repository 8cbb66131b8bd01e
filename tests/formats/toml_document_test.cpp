// The format-preserving TOML editor: untouched bytes stay, each edit lands
// where a reader expects it, and the edited text reads back as intended.
#include "formats/toml_document.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace kelvara::test {
namespace {

using formats::TomlDocument;
using formats::TomlPath;
using formats::TomlTable;

// Collects every file in the corpus directory under source_dir(). The sort fixes the order, which
// directory_iterator leaves unspecified, so failures are reported in the same sequence each run.
std::vector<std::filesystem::path> corpus() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(source_dir() / "tests/formats/toml_corpus"))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Puts '\r' before each '\n', turning an LF text into its CRLF twin. A text that already holds
// "\r\n" would come out with "\r\r\n", so inputs must be LF-only.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Uses EXPECT rather than ASSERT, since gtest's fatal assertions need a void function. A text that
// fails to parse records a failure and yields a default TomlDocument, so the caller carries on.
TomlDocument parsed(const std::string& text) {
    auto doc = TomlDocument::parse(text);
    EXPECT_TRUE(doc) << doc.error() << "\n" << text;
    return doc ? std::move(*doc) : TomlDocument();
}

TEST(TomlDocument, UneditedDocumentsRenderToTheirOwnBytes) {
    auto files = corpus();
    // At least eight corpus files are required, so a wrong or empty directory cannot pass with no
    // checks.
    ASSERT_GE(files.size(), 8u);
    for (const auto& file : files) {
        const std::string text = read_file(file);
        // Each file is tried as written and with CRLF line endings; both must render back byte for
        // byte.
        for (const std::string& variant : {text, crlf(text)}) {
            auto doc = TomlDocument::parse(variant);
            ASSERT_TRUE(doc) << file << ": " << doc.error();
            auto rendered = doc->render();
            ASSERT_TRUE(rendered) << file << ": " << rendered.error();
            EXPECT_EQ(*rendered, variant) << file;
            // The items cover every byte, in order.
            auto items = formats::scan_toml(variant);
            ASSERT_TRUE(items);
            std::size_t at = 0;
            for (const auto& item : *items) {
                EXPECT_EQ(item.begin, at) << file;
                at = item.end;
            }
            EXPECT_EQ(at, variant.size()) << file;
        }
    }
}

TEST(TomlDocument, NonAsciiLettersAreNotWhiteSpace) {
    // The parser's header leaves its white-space test undefined for many
    // letters (found by fuzzing); the library build must read them as letters.
    const std::string text = read_file(source_dir() / "tests/formats/toml_corpus/non_ascii.toml");
    // The library's own reader must see the Greek letters as letters, with one space between the
    // two words. value_or gives an empty string when the key is missing or not a string.
    toml::table table = toml::parse(text);
    EXPECT_EQ(table["greek"].value_or(std::string()), "\xCE\xB1 \xCE\xB2\xCE\xB3");
    TomlDocument doc = parsed(text);
    // The same text must also take an edit and render through the document editor.
    ASSERT_TRUE(doc.set_value({}, "k", "v"));
    EXPECT_TRUE(doc.render());
}

TEST(TomlDocument, ParseErrorsNameLineAndColumn) {
    struct Case {
        const char* text;
        const char* error_part;
    };
    const Case cases[] = {
        {"a = \n", "(line 1, column 5)"},    {"[a]\nb = 1\nb = 2\n", "(line 3"},
        {"x = { a = 1 }\n[x]\n", "(line 2"}, {"s = \"\xFF\"\n", "(line 1"},
        {"a = 1\r\n\rb = 2\n", "(line 2"},
    };
    for (const Case& c : cases) {
        auto doc = TomlDocument::parse(c.text);
        ASSERT_FALSE(doc) << c.text;
        EXPECT_NE(doc.error().find(c.error_part), std::string::npos) << doc.error();
    }
    // An empty or whitespace-only text is a valid, empty document.
    EXPECT_TRUE(TomlDocument::parse(""));
    EXPECT_TRUE(TomlDocument::parse(" \n\t\n"));
}

TEST(TomlDocument, CheckTableAcceptsStandardImplicitAndDottedTables) {
    struct Case {
        const char* text;
        TomlPath path;
        const char* error;  // null: accepted
    };
    // A table that does not exist yet counts as a table, as do an implicit one, defined only by a
    // sub-table header, and a dotted one, defined by dotted keys. An inline table, scalar, array
    // or array of tables does not. The error names the first prefix of the path that fails, a.b
    // for the path a.b.c.
    const Case cases[] = {
        {"", {"models"}, nullptr},
        {"[models]\n", {"models"}, nullptr},
        {"[models.a]\nx = 1\n", {"models"}, nullptr},  // implicit
        {"models.a.x = 1\n", {"models"}, nullptr},     // dotted
        {"[x]\nmodels.a = 1\n", {"x", "models"}, nullptr},
        {"models = { a = 1 }\n", {"models"}, "models must be a table"},
        {"models = 3\n", {"models"}, "models must be a table"},
        {"models = []\n", {"models"}, "models must be a table"},
        {"[[models]]\nx = 1\n", {"models"}, "models must be a table"},
        {"[a]\nb = { c = 1 }\n", {"a", "b", "c"}, "a.b must be a table"},
    };
    for (const Case& c : cases) {
        TomlDocument doc = parsed(c.text);
        Status status = doc.check_table(c.path);
        // On an unexpected success the ternary compares an empty string, so error() is never
        // called on an OK status.
        if (c.error)
            EXPECT_EQ(status.ok() ? "" : status.error(), c.error) << c.text;
        else
            EXPECT_TRUE(status) << c.text << status.error();
    }
}

// One edit case: a text, an edit to apply to its parsed document, and the exact bytes that must
// render afterwards.
struct EditCase {
    const char* name;
    std::string before;
    std::function<Status(TomlDocument&)> edit;
    std::string after;
};

// Each case runs twice: as written, and with CRLF line endings in both the input and the expected
// text. So every line an edit adds must use the document's own line ending.
void run_edits(const std::vector<EditCase>& cases) {
    for (const EditCase& c : cases) {
        for (bool windows : {false, true}) {
            // A text without a line break gets "\n" in new lines.
            if (windows && c.before.find('\n') == std::string::npos) continue;
            const std::string before = windows ? crlf(c.before) : c.before;
            const std::string after = windows ? crlf(c.after) : c.after;
            TomlDocument doc = parsed(before);
            Status edited = c.edit(doc);
            ASSERT_TRUE(edited) << c.name << ": " << edited.error();
            auto rendered = doc.render();
            // On a render failure, the document's current text is printed to show what the edit
            // left.
            ASSERT_TRUE(rendered) << c.name << ": " << rendered.error() << "\n" << doc.text();
            EXPECT_EQ(*rendered, after) << c.name << (windows ? " (CRLF)" : "");
        }
    }
}

TEST(TomlDocument, SetValue) {
    using formats::TomlValue;
    // The inner lambda copies table, key and value, so the edit it returns stays valid after set()
    // returns and can run for both line-ending variants.
    auto set = [](TomlPath table, std::string key, TomlValue value) {
        return [=](TomlDocument& doc) { return doc.set_value(table, key, value); };
    };
    // Replaced values are written with double quotes, while the spacing and trailing comment
    // around them stay. The dotted root case wipes out a key spread over dotted keys and a
    // sub-table header: "model.x = 1" and "[model.y]" go, and the new "model" lands after the
    // remaining root key "keep".
    run_edits({
        {"existing root key keeps its place and comment",
         "# top\nmodel = 'o3'   # mine\nother = 1\n", set({}, "model", "gpt-5"),
         "# top\nmodel = \"gpt-5\"   # mine\nother = 1\n"},
        {"new root key after the last root key, not into the last table",
         "a = 1\n\n# about t\n[t]\nx = 1\n", set({}, "model", "m"),
         "a = 1\nmodel = \"m\"\n\n# about t\n[t]\nx = 1\n"},
        {"no root keys: above the first header and its comments",
         "# file comment\n\n# about t\n[t]\nx = 1\n", set({}, "model", "m"),
         "# file comment\n\nmodel = \"m\"\n\n# about t\n[t]\nx = 1\n"},
        {"empty document", "", set({}, "k", true), "k = true\n"},
        {"comments only, no final newline", "# c", set({}, "k", std::int64_t{5}), "# c\nk = 5\n"},
        {"root key without a final newline", "a = 1", set({}, "b", "x"), "a = 1\nb = \"x\"\n"},
        {"dotted root key through a table is replaced by the value",
         "model.x = 1\nkeep = 2\n[model.y]\nz = 3\n\n[t]\n", set({}, "model", "m"),
         "keep = 2\nmodel = \"m\"\n\n[t]\n"},
        {"key of a table with a header goes after its last key",
         "[models]\n# pick one\ndefault = \"a\" # old\nfallback = \"b\"\n\n[x]\n",
         set({"models"}, "default", "kelvara"),
         "[models]\n# pick one\ndefault = \"kelvara\" # old\nfallback = \"b\"\n\n[x]\n"},
        {"new key of a table with a header", "[models]\nfallback = \"b\"\n# trailing note\n\n[x]\n",
         set({"models"}, "default", "k"),
         "[models]\nfallback = \"b\"\ndefault = \"k\"\n# trailing note\n\n[x]\n"},
        {"table made by dotted keys gets a dotted key", "models.fallback = \"b\"\nother = 1\n",
         set({"models"}, "default", "k"),
         "models.fallback = \"b\"\nmodels.default = \"k\"\nother = 1\n"},
        {"implicit table gets a header above its first sub-table",
         "a = 1\n\n# grok\n[models.grok]\nx = 1\n", set({"models"}, "default", "k"),
         "a = 1\n\n[models]\ndefault = \"k\"\n\n# grok\n[models.grok]\nx = 1\n"},
        {"missing table gets a header at the end", "a = 1\n\n\n", set({"models"}, "default", "k"),
         "a = 1\n\n[models]\ndefault = \"k\"\n\n\n"},
        {"decoded keys match", "[\"models\"]\n'default' = 'a'\n", set({"models"}, "default", "b"),
         "[\"models\"]\n'default' = \"b\"\n"},
        {"array value", "", set({}, "caps", std::vector<std::string>{"tool_use", "x"}),
         "caps = [\"tool_use\", \"x\"]\n"},
        {"escaped string", "", set({}, "key", std::string("q\"b\\s\nt\tc\x01\x7F\xC3\xA9")),
         "key = \"q\\\"b\\\\s\\nt\\tc\\u0001\\u007F\xC3\xA9\"\n"},
        {"quoted new key", "", set({}, "a b.c", "x"), "\"a b.c\" = \"x\"\n"},
        {"byte-order mark stays first", "\xEF\xBB\xBF[t]\n", set({}, "k", "v"),
         "\xEF\xBB\xBFk = \"v\"\n\n[t]\n"},
    });
}

TEST(TomlDocument, RemoveEntries) {
    // Matches keys that start with "kelvara-", so the dotted key "kelvara.x", whose first key is
    // "kelvara", is kept.
    auto kelvara_numbered = [](std::string_view key) { return key.starts_with("kelvara-"); };
    auto remove = [&](TomlPath parent) {
        return [=](TomlDocument& doc) { return doc.remove_entries(parent, kelvara_numbered); };
    };
    // Every form of a matching entry goes: a plain value, a dotted key, a table with its
    // sub-tables, an array of tables and a quoted header key. A comment just above a kept header,
    // "# about work", stays with it, and a comment after a removed table's last key stays too.
    run_edits({
        {"tables with their sub-tables, arrays of tables, values and dotted keys",
         "[profiles]\nkelvara-9 = 1\nkelvara.x = 2\nkelvara-8.y = 3\nmine = 4\n\n"
         "[profiles.kelvara-1]\nmodel = \"a\"\n\n[profiles.kelvara-1.sub]\nz = 1\n\n"
         "[[profiles.kelvara-2]]\nq = 1\n\n# about work\n[profiles.work]\nmodel = \"w\"\n\n"
         "[profiles.\"kelvara-3\"]\nmodel = \"c\"\n",
         remove({"profiles"}),
         "[profiles]\nkelvara.x = 2\nmine = 4\n\n# about work\n[profiles.work]\nmodel = \"w\"\n"},
        {"comments after the last key stay", "[p.kelvara-1]\nm = 1\n# note\n\n[q]\n", remove({"p"}),
         "# note\n\n[q]\n"},
        {"root-level dotted and inline definitions",
         "p.kelvara-1.m = 1\np.\"kelvara-2\" = { m = 2 }\np.keep = 3\n", remove({"p"}),
         "p.keep = 3\n"},
        {"nothing to remove", "[p.work]\nm = 1\n", remove({"p"}), "[p.work]\nm = 1\n"},
        {"other parents are not touched", "[q.kelvara-1]\nm = 1\n", remove({"p"}),
         "[q.kelvara-1]\nm = 1\n"},
    });
}

// Replacement writes the given table in place of the old one, dropping the old header's comment,
// its extra keys and its sub-tables. Comments above the header and after its last key stay.
TEST(TomlDocument, ReplaceTable) {
    const TomlTable provider = {{"name", "Kelvara"}, {"requires_auth", true}};
    auto replace = [&](TomlPath parent) {
        return [=](TomlDocument& doc) { return doc.replace_table(parent, "kelvara", provider); };
    };
    // The rendering every case expects for the replacement table.
    const std::string ours = "[mp.kelvara]\nname = \"Kelvara\"\nrequires_auth = true\n";
    // A new table goes after the parent's last table and before the comments of the next header,
    // or at the end with a blank line before it. A dotted or inline definition under the key is
    // removed first, and then the table is appended.
    run_edits({
        {"in place, sub-tables and extra keys gone, neighbours untouched",
         "[mp.a]\nx = 1\n\n# ours\n[mp.kelvara]   # old\nname = \"old\"\nextra = 1\n# tail\n\n"
         "[mp.kelvara.headers]\nh = 1\n\n[mp.b]\ny = 2\n",
         replace({"mp"}), "[mp.a]\nx = 1\n\n# ours\n" + ours + "# tail\n\n[mp.b]\ny = 2\n"},
        {"new: after the parent's last table, before the next header's comments",
         "[mp.a]\nx = 1\n# commented = 2\n\n# next\n[tui]\nz = 1\n", replace({"mp"}),
         "[mp.a]\nx = 1\n# commented = 2\n\n" + ours + "\n# next\n[tui]\nz = 1\n"},
        {"new: at the end when the parent has no tables", "a = 1\n", replace({"mp"}),
         "a = 1\n\n" + ours},
        {"dotted definition inside the parent is removed, table appended",
         "[mp]\nkelvara.name = \"x\"\nkeep = 1\n", replace({"mp"}), "[mp]\nkeep = 1\n\n" + ours},
        {"inline value under the key is removed", "[mp]\nkelvara = { name = \"x\" }\n",
         replace({"mp"}), "[mp]\n\n" + ours},
        {"end of a file without a final newline", "[mp.kelvara]\nname = \"x\"", replace({"mp"}),
         ours},
        {"decoded header key", "[mp.\"kelvara\"]\nname = 1\n\n[z]\n", replace({"mp"}),
         ours + "\n[z]\n"},
    });
}

TEST(TomlDocument, AppendTable) {
    auto append = [](TomlPath parent, std::string key) {
        return [=](TomlDocument& doc) {
            return doc.append_table(parent, key, TomlTable{{"model", key}});
        };
    };
    // A new table gets a blank line before its header unless the document is empty. A key holding
    // a dot is quoted in the header, as "a.b" is.
    run_edits({
        {"after the parent's tables", "[p.work]\nm = 1\n\n[q]\n", append({"p"}, "kelvara-1"),
         "[p.work]\nm = 1\n\n[p.kelvara-1]\nmodel = \"kelvara-1\"\n\n[q]\n"},
        {"after a header of the parent itself", "[p]\nm = 1\n[q]\n", append({"p"}, "n"),
         "[p]\nm = 1\n\n[p.n]\nmodel = \"n\"\n[q]\n"},
        {"empty document", "", append({"p"}, "n"), "[p.n]\nmodel = \"n\"\n"},
        {"quoted key", "", append({"p"}, "a.b"), "[p.\"a.b\"]\nmodel = \"a.b\"\n"},
    });
    TomlDocument doc = parsed("[p.n]\n");
    // Appending a key that already exists is refused with an error naming the full path.
    EXPECT_EQ(doc.append_table({"p"}, "n", {}).error(), "p.n already exists");
    TomlDocument inline_parent = parsed("p = { a = 1 }\n");
    // A parent written as an inline table cannot take a new header beneath it.
    EXPECT_EQ(inline_parent.append_table({"p"}, "n", {}).error(), "p must be a table");
}

// Running the same edits on a first run's output must give that output back unchanged. The
// starting texts are a user's file in LF and CRLF, an empty text and a comment-only text.
TEST(TomlDocument, RemovingThenAppendingAgainGivesTheSameBytes) {
    // The configurators' second run: what they wrote is removed and written again.
    const std::string user =
        "model = \"o3\"\n\n[p.work]\nm = 1\n# m = 2\n\n# mcp\n[mcp.x]\ncommand = \"npx\"\n";
    // The edits run in a fixed order: the root value, the replaced table, removal of the numbered
    // tables, then two appends. Each step must succeed; the rendered text is returned, or an empty
    // string on failure.
    auto configure = [](const std::string& text) {
        TomlDocument doc = parsed(text);
        EXPECT_TRUE(doc.set_value({}, "model", "a"));
        EXPECT_TRUE(doc.replace_table({"mp"}, "kelvara", {{"name", "Kelvara"}}));
        EXPECT_TRUE(doc.remove_entries(
            {"p"}, [](std::string_view k) { return k.starts_with("kelvara-"); }));
        EXPECT_TRUE(doc.append_table({"p"}, "kelvara-1", {{"model", "a"}}));
        EXPECT_TRUE(doc.append_table({"p"}, "kelvara-2", {{"model", "b"}}));
        auto text_out = doc.render();
        EXPECT_TRUE(text_out) << text_out.error();
        return text_out ? *text_out : std::string();
    };
    for (const std::string& start :
         {user, crlf(user), std::string(), std::string("# only a comment")}) {
        const std::string once = configure(start);
        EXPECT_EQ(configure(once), once) << once;
    }
}

// Values are compared regardless of key order, quoting, spacing, or dotted versus header form, and
// nan equals nan. Integer against float, 0.0 against -0.0, an inline table against a header table,
// arrays of different length, and different keys all differ.
TEST(TomlDocument, SameTomlComparesValuesNotLayout) {
    auto tree = [](const char* text) { return toml::parse(text); };
    EXPECT_TRUE(formats::same_toml(tree("a = nan\nb = [1, 'x']\n[t]\nc = 1979-05-27\n"),
                                   tree("b = [ 1, \"x\" ]\na = nan\nt.c = 1979-05-27\n")));
    EXPECT_FALSE(formats::same_toml(tree("a = 1"), tree("a = 1.0")));
    EXPECT_FALSE(formats::same_toml(tree("a = 0.0"), tree("a = -0.0")));
    EXPECT_FALSE(formats::same_toml(tree("a = {b = 1}"), tree("[a]\nb = 1")));
    EXPECT_FALSE(formats::same_toml(tree("a = [1]"), tree("a = [1, 2]")));
    EXPECT_FALSE(formats::same_toml(tree("a = 'x'"), tree("b = 'x'")));
}

TEST(TomlDocument, InvalidUtf8ValuesAreRefusedBeforeTheText) {
    TomlDocument doc = parsed("a = 1\n");
    // Strings that are not valid UTF-8 are refused by set_value and append_table, and the
    // document's text is left as it was.
    EXPECT_FALSE(doc.set_value({}, "k", std::string("\xFF")));
    EXPECT_FALSE(doc.append_table({}, "t", {{"k", std::string("\xC3")}}));
    EXPECT_EQ(*doc.render(), "a = 1\n");
}

}  // namespace
}  // namespace kelvara::test
