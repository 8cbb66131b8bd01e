// The YAML layer: which strings are quoted, the reader's refusals, and what
// a rewrite keeps (values, key order, anchors, styles) and loses (comments).
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "agents/yaml_read_back.hpp"
#include "formats/yaml_node.hpp"
#include "formats/yaml_reader.hpp"
#include "formats/yaml_scalar.hpp"
#include "formats/yaml_writer.hpp"
#include "support/temp_dir.hpp"

namespace kelvara::test {
namespace {

using namespace formats;

// Texts that some YAML 1.1 or 1.2 reader takes, written plain, for a number,
// boolean, null, date or merge key.
const char* const kNonStrings[] = {"1.10",
                                   "123",
                                   "-7",
                                   "+3",
                                   "0x1F",
                                   "0o17",
                                   "017",
                                   "0b101",
                                   "1_000",
                                   "1e3",
                                   "6.02e+23",
                                   ".5",
                                   "-.5",
                                   "1:30",
                                   "190:20:30.15",
                                   ".inf",
                                   "-.Inf",
                                   "+.INF",
                                   ".nan",
                                   ".NaN",
                                   "true",
                                   "True",
                                   "TRUE",
                                   "false",
                                   "yes",
                                   "Yes",
                                   "YES",
                                   "no",
                                   "No",
                                   "on",
                                   "On",
                                   "ON",
                                   "off",
                                   "Off",
                                   "y",
                                   "Y",
                                   "n",
                                   "N",
                                   "null",
                                   "Null",
                                   "NULL",
                                   "nUlL",
                                   "~",
                                   "",
                                   "2024-01-01",
                                   "2001-12-14t21:59:43.10-05:00",
                                   "2001-12-14 21:59:43.10 -5",
                                   "<<",
                                   "="};

// Texts that every reader takes for strings; they are written plain.
const char* const kPlainStrings[] = {"kelvara",   "https://kelvara.app/api/v1",
                                     "gpt-4o",    "claude-sonnet-4-5",
                                     "4o-mini",   "o3",
                                     "qwen3:32b", "sk-abc123",
                                     "yesterday", "nullable",
                                     "v1.10",     "custom_provider:kelvara/gpt-5"};

std::string render(const YamlNode& node) {
    auto text = render_yaml(node);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
}

YamlRef parse(const std::string& text) {
    auto value = parse_yaml(text, "/h/config.yaml");
    EXPECT_TRUE(value) << value.error();
    return value ? *value : yaml_null();
}

TEST(YamlQuoting, StringsThatReadAsOtherTypesAreQuoted) {
    for (const char* text : kNonStrings) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(reads_as_non_string(text));
        auto root = yaml_mapping();
        set(*root, text, yaml_string(text));
        std::string written = render(*root);
        std::string quoted = "\"" + std::string(text) + "\"";
        EXPECT_EQ(written, quoted + ": " + quoted + "\n");

        // Read back by a YAML 1.2 reader: a quoted scalar holding the same text.
        YamlReadBack back(written);
        ASSERT_EQ(back.size({}), 1);
        fy_node_pair* entry = fy_node_mapping_get_by_index(back.at({}), 0);
        EXPECT_EQ(YamlReadBack::tag_of(fy_node_pair_key(entry)), "!");
        EXPECT_EQ(YamlReadBack::text_of(fy_node_pair_key(entry)), text);
        EXPECT_EQ(back.scalar({text}).tag, "!");
        EXPECT_EQ(back.scalar({text}).text, text);
    }
    for (const char* text : kPlainStrings) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(reads_as_non_string(text));
        auto root = yaml_mapping();
        set(*root, "k", yaml_string(text));
        EXPECT_EQ(render(*root), "k: " + std::string(text) + "\n");
    }
}

// The same table through a YAML 1.1 reader (PyYAML), the kind that turns
// "yes" into a boolean and "1:30" into a number.
TEST(YamlQuoting, AYaml11ReaderGetsStringsBack) {
    if (std::system("/usr/bin/python3 -c 'import yaml' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-yaml is not installed";
    auto root = yaml_sequence();
    for (const char* text : kNonStrings) root->items.push_back(yaml_string(text));
    for (const char* text : kPlainStrings) root->items.push_back(yaml_string(text));
    TempDir dir;
    write_file(dir / "list.yaml", render(*root));
    std::string command =
        "/usr/bin/python3 -c 'import sys, yaml\n"
        "for v in yaml.safe_load(open(sys.argv[1])): print(type(v).__name__, repr(v))' " +
        (dir / "list.yaml").string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0) << output;
    std::string expected;
    for (const YamlRef& item : root->items) expected += "str '" + item->text + "'\n";
    EXPECT_EQ(output, expected);
}

TEST(YamlReader, RefusesWhatItCannotWriteBackWhole) {
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"", "the file holds no YAML document"},
        {"\n  \n", "the file holds no YAML document"},
        {"# settings\n# more\n", "the file holds no YAML document"},
        {"a: 1\n---\nb: 2\n", "a second YAML document starts at line 2, column 1"},
        {"a: 1\n---\n", "a second YAML document starts at line 2, column 1"},
        {"a: 1\nb: 2\na: 3\n", "duplicate key \"a\" at line 3, column 1"},
        {"a: 1\n\"a\": 2\n", "duplicate key \"a\" at line 2, column 1"},
        {"m:\n  k: 1\n  k: 2\n", "duplicate key \"k\" at line 3, column 3"},
        {"list:\n  - {x: 1, x: 2}\n", "duplicate key \"x\" at line 2, column 12"},
        {"~: 1\nnull: 2\n", "duplicate key null at line 2, column 1"},
        {"a: [1, 2\n", "flow sequence without a closing bracket at line 2, column 1"},
        {"a: b: c\n", "invalid nested block mapping on the same line at line 1, column 5"},
        {"a: *nope\n", "the referenced anchor is not defined at line 1, column 4"},
        {"a: &x [*x]\n", "an alias refers to the node that contains it at line 1, column 8"},
        {"? [a, b]\n: 1\n", "a list or mapping as a mapping key at line 1, column 3"},
        {std::string("a: 1\nb: \"x\0y\"\n", 13), "a NUL character at line 2, column 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = parse_yaml(c.text, "/h/config.yaml");
        ASSERT_FALSE(value);
        EXPECT_EQ(
            value.error(),
            std::string("/h/config.yaml is not valid YAML; refusing to overwrite it: ") + c.error);
    }
    // The reader's escapes for U+0085 and U+00A0 come back as UTF-8.
    auto escapes = parse_yaml("a: \"\\N\\_\\x85\"\n", "/h/c.yaml");
    ASSERT_TRUE(escapes) << escapes.error();
    EXPECT_EQ(find(**escapes, "a")->text, "\xC2\x85\xC2\xA0\xC2\x85");
    // Keys that differ for a reader are not duplicates.
    EXPECT_TRUE(parse_yaml("1: a\n\"1\": b\ntrue: c\n\"true\": d\n", "/h/c.yaml"));
}

// What a YAML 1.1 reader (PyYAML) makes of a text, as compact JSON; empty
// when python3-yaml is missing.
std::string pyyaml_json(const std::string& text) {
    if (std::system("/usr/bin/python3 -c 'import yaml' >/dev/null 2>&1") != 0) return {};
    TempDir dir;
    write_file(dir / "in.yaml", text);
    std::string command =
        "/usr/bin/python3 -c 'import json, sys, yaml\n"
        "print(json.dumps(yaml.safe_load(open(sys.argv[1])), separators=(\",\", \":\")))' " +
        (dir / "in.yaml").string();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "<no python>";
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    if (::pclose(pipe) != 0) return "<python failed> " + output;
    return output;
}

// Files once read with a guessed meaning, read wrongly, or refused although
// valid: each is refused as the YAML specification has it, or read as it says
// and written back so that YAML 1.2 and YAML 1.1 readers get the same data.
TEST(YamlReader, ReadsFilesAsTheSpecificationSays) {
    const std::string refusal = "/h/config.yaml is not valid YAML; refusing to overwrite it: ";
    struct Case {
        const char* what;
        std::string text;
        std::string written;  // empty: refused with error
        std::string error;
        const char* data;  // the written text as JSON, read by PyYAML
    };
    const Case cases[] = {
        {"a stray line after a value", "foo:\n  bar\ninvalid", "",
         "invalid value after mapping at line 3, column 1", nullptr},
        {"a stray line after a nested mapping", "a:\n  b: 1\nstray\n", "",
         "invalid value after mapping at line 3, column 1", nullptr},
        {"a stray line after a list", "a:\n- b\nstray\n", "",
         "invalid value after mapping at line 3, column 1", nullptr},
        {"an unclosed quote", "key: \"missing closing quote", "",
         "double-quoted scalar without closing quote at line 1, column 7", nullptr},
        {"a tag left of its mapping", "key: &x\n!!map\n  a: b", "",
         "invalid tag indent for mapping at line 2, column 1", nullptr},
        {"a value at its key's column", "l:\npea\n", "",
         "a value is not indented more than its key at line 2, column 1", nullptr},
        {"an anchored value at its key's column", "model: &m\ngpt-5\n", "",
         "a value is not indented more than its key at line 2, column 1", nullptr},
        {"a nested value at its key's column", "a:\n  b:\n  c\n", "",
         "a value is not indented more than its key at line 3, column 3", nullptr},
        {"an item at its dash's column", "-\nfoo\n", "",
         "an item is not indented more than its \"-\" at line 2, column 1", nullptr},
        {"only a document end", "...\n", "", "the file holds no YAML document", nullptr},
        {"only a comment", "# nothing yet\n", "", "the file holds no YAML document", nullptr},
        {"a directive without a document", "%YAML 1.2\n", "",
         "stream with directives without content at line 2, column 1", nullptr},
        {"folded line breaks in quotes", "e: '\n\n  '\nf: \"\n\n  \"\n", "e: \"\\n\"\nf: \"\\n\"\n",
         "", R"({"e":"\n","f":"\n"})"},
        {"a flow key's colon on the next line", "{\"foo\"\n: \"bar\"}\n", "{foo: bar}\n", "",
         R"({"foo":"bar"})"},
        {"a plain flow key's colon on the next line", "{foo\n: bar}\n", "{foo: bar}\n", "",
         R"({"foo":"bar"})"},
        {"a comment before a flow key's colon", "{foo # the key\n: bar}\n", "{foo: bar}\n", "",
         R"({"foo":"bar"})"},
        {"a flow key starting with ?", "{ ?foo: bar }\n", "{\"?foo\": bar}\n", "",
         R"({"?foo":"bar"})"},
        {"a tab on a blank line", "a: 1\n\t\nb: 2\n", "a: 1\nb: 2\n", "", R"({"a":1,"b":2})"},
        {"a lone carriage return is a line break", "info\r", "info\n", "", R"("info")"},
        {"a lone carriage return ends a value", "a: x\ry\n", "",
         "invalid value after mapping at line 2, column 1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto value = parse_yaml(c.text, "/h/config.yaml");
        if (c.written.empty()) {
            ASSERT_FALSE(value) << render(**value);
            EXPECT_EQ(value.error(), refusal + c.error);
            continue;
        }
        ASSERT_TRUE(value) << value.error();
        std::string written = render(**value);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(render(*parse(written)), written);
        std::string data = pyyaml_json(written);
        if (!data.empty()) {
            EXPECT_EQ(data, std::string(c.data) + "\n");
        }
    }
    // A list of flow mappings, one of them over two lines: a list, so not
    // a configuration file, but not invalid either.
    const std::string list = "- { \"single line\", a: b}\n- { \"multi\n  line\", a: b}\n";
    auto read = parse_yaml(list, "/h/c.yaml");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(render(**read), "- {single line: ~, a: b}\n- {multi line: ~, a: b}\n");
    EXPECT_EQ(parse_yaml_mapping(list, "/h/c.yaml").error(),
              "/h/c.yaml must contain a YAML mapping");
}

TEST(YamlReader, MappingRule) {
    EXPECT_TRUE((*parse_yaml_mapping(std::nullopt, "/h/c.yaml"))->is_mapping());
    for (const char* text : {"- a\n", "just text\n", "~\n", "---\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_yaml_mapping(std::string(text), "/h/c.yaml").error(),
                  "/h/c.yaml must contain a YAML mapping");
    }
    EXPECT_FALSE(parse_yaml_mapping(std::string(""), "/h/c.yaml"));
}

TEST(YamlReader, DeepNestingIsRefusedNotACrash) {
    std::string deep = "a: ";
    for (int level = 0; level < 5000; ++level) deep += "[1, ";
    deep += std::string(5000, ']');
    auto parsed = parse_yaml(deep, "/h/deep.yaml");
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().starts_with(
        "/h/deep.yaml is not valid YAML; refusing to overwrite it: nesting deeper than 256 levels"))
        << parsed.error();
    std::string deep_block;
    for (int level = 0; level < 300; ++level) deep_block += std::string(level * 2, ' ') + "k:\n";
    EXPECT_FALSE(parse_yaml(deep_block, "/h/deep.yaml"));
    std::string fine = std::string(kMaxYamlDepth, '[') + std::string(kMaxYamlDepth, ']');
    auto ok = parse_yaml(fine, "/h/ok.yaml");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_TRUE(render_yaml(**ok));
}

// A realistic file: what survives a rewrite, and the rewrite of the rewrite
// is the same text.
TEST(YamlWriter, KeepsValuesOrderAnchorsAndStyles) {
    const std::string file = R"(# Hermes settings
x-defaults: &mcp_defaults
  timeout: 120
  env:
    LOG_LEVEL: info
model:
  default: anthropic/claude-sonnet-4   # main model
  temperature: 0.7
custom_providers:
  - name: openrouter
    api_key: 'sk-or-xxxx'
    models:
      "1.10": {name: "1.10"}
      yes: {name: 'yes'}
mcp_servers:
  github:
    <<: *mcp_defaults
    args: ["-y", "@modelcontextprotocol/server-github"]
toolsets: [web, terminal]
agent:
  verbose: off
  prompt: |
    You are terse.
  released: 2024-05-01
  version: "2024-05-01"
  empty:
  count: !!str 123
)";
    const std::string expected = R"(x-defaults: &mcp_defaults
  timeout: 120
  env:
    LOG_LEVEL: info
model:
  default: anthropic/claude-sonnet-4
  temperature: 0.7
custom_providers:
  - name: openrouter
    api_key: sk-or-xxxx
    models:
      "1.10": {name: "1.10"}
      yes: {name: "yes"}
mcp_servers:
  github:
    <<: *mcp_defaults
    args: [-y, "@modelcontextprotocol/server-github"]
toolsets: [web, terminal]
agent:
  verbose: off
  prompt: "You are terse.\n"
  released: 2024-05-01
  version: "2024-05-01"
  empty: ~
  count: !!str "123"
)";
    std::string written = render(*parse(file));
    EXPECT_EQ(written, expected);
    EXPECT_EQ(render(*parse(written)), written);

    // A YAML 1.2 reader reads the same values back, the alias included.
    YamlReadBack back(written);
    EXPECT_EQ(back.scalar({"mcp_servers", "github", "<<", "timeout"}).text, "120");
    EXPECT_EQ(back.scalar({"agent", "version"}).tag, "!");
    EXPECT_EQ(back.scalar({"agent", "verbose"}).tag, "?");
    EXPECT_EQ(back.scalar({"agent", "empty"}).text, "~");
    EXPECT_EQ(back.scalar({"agent", "prompt"}).text, "You are terse.\n");
}

TEST(YamlWriter, EditsKeepPositionsAndNewKeysGoLast) {
    auto root = parse("b: 1\nmodel:\n  temperature: 0.2\n  default: old\na: 2\n");
    YamlRef model = find(*root, "model");
    ASSERT_TRUE(model && model->is_mapping());
    set(*model, "default", yaml_string("1.10"));
    set(*model, "provider", yaml_string("kelvara"));
    set(*root, "enabled", yaml_bool(true));
    EXPECT_EQ(render(*root),
              "b: 1\nmodel:\n  temperature: 0.2\n  default: \"1.10\"\n  provider: kelvara\na: 2\n"
              "enabled: true\n");
    EXPECT_EQ(find(*root, "missing"), nullptr);
    EXPECT_EQ(render(*yaml_mapping()), "{}\n");
}

// An alias shares its node: an edit through either place is one edit. A
// replaced node that an alias still refers to is written out in full where
// the alias stood.
TEST(YamlWriter, AliasesAfterEdits) {
    auto shared = parse("base: &b {x: 1}\nuse: *b\n");
    set(*find(*shared, "use"), "z", yaml_string("2"));
    EXPECT_EQ(render(*shared), "base: &b {x: 1, z: \"2\"}\nuse: *b\n");

    auto replaced = parse("p: &k\n  name: old\nq: *k\n");
    set(*replaced, "p", yaml_string("new"));
    EXPECT_EQ(render(*replaced), "p: new\nq: &k\n  name: old\n");

    // A name given twice refers to the latest node, before and after.
    std::string twice = "a: &x 1\nb: *x\nc: &x 2\nd: *x\n";
    EXPECT_EQ(render(*parse(twice)), twice);
}

// Strings a YAML 1.1 reader would break at (U+0085, U+2028, U+2029), that
// a file may not hold raw (DEL, U+FFFF), or that would mark a document's
// start or end at a line's start: written quoted and escaped (as a list
// item, and at the top), read back by a YAML 1.2 and a YAML 1.1 reader as
// the same strings.
TEST(YamlWriter, StringsThatNeedEscapesReadBackWhole) {
    struct Case {
        std::string text;
        std::string written;
        const char* json;
        std::string top = written;
    };
    const Case cases[] = {
        {"a\x7F", "\"a\\x7f\"", R"("a\u007f")"},
        {"a\xC2\x85"
         "b",
         "\"a\\x85b\"", R"("a\u0085b")"},
        {"a\xE2\x80\xA8"
         "b",
         "\"a\\u2028b\"", R"("a\u2028b")"},
        {"a\xE2\x80\xA9"
         "b",
         "\"a\\u2029b\"", R"("a\u2029b")"},
        {"a\xEF\xBF\xBF", "\"a\\U0000ffff\"", R"("a\uffff")"},
        {"---", "---", R"("---")", "\"---\""},
        {"... more", "... more", R"("... more")", "\"... more\""},
        {"a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b",
         R"("a\u00a0b")"},  // a no-break space may stand plain
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        auto root = yaml_sequence();
        append(*root, yaml_string(c.text));
        std::string written = render(*root);
        EXPECT_EQ(written, "- " + c.written + "\n");
        EXPECT_EQ(YamlReadBack(written).scalar({"[0]"}).text, c.text);
        std::string data = pyyaml_json(written);
        if (!data.empty()) {
            EXPECT_EQ(data, "[" + std::string(c.json) + "]\n");
        }
        // At the top, where a document marker would stand.
        EXPECT_EQ(render(*yaml_string(c.text)), c.top + "\n");
    }
}

// Files whose first rewrite once failed to read back: each is written, read
// again and written again to the same text.
TEST(YamlWriter, AwkwardFilesReadBack) {
    const std::string long_key(300, 'k');
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"&a#~ x: y\n", "&anchor1 x: y\n"},          // anchor the emitter cannot name
        {"a: !<!ts!r> 3\n", "a: !<!ts!r> \"3\"\n"},  // tag the short forms cannot carry
        {"\"info\\r\"", "\"info\\r\"\n"},            // a carriage return
        {"a: {" + long_key + ": 1}\n", "a:\n  ? " + long_key + "\n  : 1\n"},
        {"a: ! {t  k: v}\n", "a: {t  k: v}\n"},              // non-specific tag on a mapping
        {"- .\n- -.\n- \".\"\n", "- .\n- -.\n- \".\"\n"},    // "." is a float to YAML 1.1
        {"a: !<!x%1fy> 3\n", "a: !<!x%1Fy> \"3\"\n"},        // a tag holding a control character
        {"a: {...: 1}\n...: 2\n", "a: {...: 1}\n...: 2\n"},  // "..." before ":" ends no document
        {"--- ...\n", "--- ...\n"},                          // nor after "---"
        {" ... x\t1\n", "\"... x\\t1\"\n"},  // a tab inside: quoted, no "---" needed
        {"a: &x [1, &x b]\nc: *x\n", "a: &x [1, &x b]\nc: *x\n"},  // *x: the later b
        {"- \"---\"\n- ...\n", "- ---\n- ...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string written = render(*parse(c.text));
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(render(*parse(written)), written);
    }
}

}  // namespace
}  // namespace kelvara::test
