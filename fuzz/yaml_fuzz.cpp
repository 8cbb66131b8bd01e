// libFuzzer target: every file the YAML reader accepts is written back, and
// what was written reads back as the same values (strings stay strings,
// numbers and booleans stay what they were), and writing that again gives
// the same text. A text the reader accepts is one libfyaml's own document
// builder accepts too.
//
// source: formats/yaml_node.cpp
// source: formats/yaml_scalar.cpp
// source: formats/yaml_reader.cpp
// source: formats/yaml_writer.cpp
// source: formats/json_file.cpp
// source: lib/utf8.cpp
#include <libfyaml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "formats/yaml_reader.hpp"
#include "formats/yaml_scalar.hpp"
#include "formats/yaml_writer.hpp"
#include "lib/utf8.hpp"

namespace {

using kelvara::formats::YamlNode;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
    std::abort();
}

// How a reader takes a scalar: its explicit tag, a plain text that resolves
// to another type, or a string.
std::string scalar_class(const YamlNode& node) {
    if (kelvara::formats::resolves_to_non_string(node.text) &&
        !kelvara::formats::reads_as_non_string(node.text))
        fail("the quoting rule misses a typed text", node.text);
    if (node.tag == YamlNode::kPlain) return kelvara::formats::resolves_to_non_string(node.text) ? "?" : "str";
    if (node.tag == YamlNode::kNonSpecific) return "str";
    return node.tag;
}

// A collection's tag; the non-specific "!" says no more than no tag.
std::string_view collection_tag(const YamlNode& node) {
    return node.tag == YamlNode::kNonSpecific ? YamlNode::kPlain : std::string_view(node.tag);
}

bool same(const YamlNode& a, const YamlNode& b,
          std::set<std::pair<const void*, const void*>>& seen) {
    if (!seen.insert({&a, &b}).second) return true;
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case YamlNode::Kind::Null:
            return true;
        case YamlNode::Kind::Scalar:
            return a.text == b.text && scalar_class(a) == scalar_class(b);
        case YamlNode::Kind::Sequence:
            if (collection_tag(a) != collection_tag(b) || a.items.size() != b.items.size())
                return false;
            for (std::size_t i = 0; i < a.items.size(); ++i)
                if (!same(*a.items[i], *b.items[i], seen)) return false;
            return true;
        case YamlNode::Kind::Mapping:
            if (collection_tag(a) != collection_tag(b) || a.entries.size() != b.entries.size())
                return false;
            for (std::size_t i = 0; i < a.entries.size(); ++i)
                if (!same(*a.entries[i].key, *b.entries[i].key, seen) ||
                    !same(*a.entries[i].value, *b.entries[i].value, seen))
                    return false;
            return true;
    }
    return false;
}

// Diagnostics that go nowhere: a refused text is an answer here, not news.
fy_diag* quiet_diag() {
    static fy_diag* diag = [] {
        fy_diag_cfg cfg;
        fy_diag_cfg_default(&cfg);
        cfg.fp = nullptr;
        cfg.output_fn = [](fy_diag*, void*, const char*, std::size_t) {};
        return fy_diag_create(&cfg);
    }();
    return diag;
}

// Whether libfyaml's document builder (which also checks aliases and
// duplicate keys its own way) takes the text as one YAML stream.
bool builds_as_document(std::string_view text) {
    fy_parse_cfg cfg{};
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 |
                                                FYPCF_JSON_NONE | FYPCF_ALLOW_DUPLICATE_KEYS);
    cfg.diag = quiet_diag();
    fy_document* document = fy_document_build_from_string(&cfg, text.data(), text.size());
    if (!document) return false;
    fy_document_destroy(document);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Configuration files reach the reader only as valid UTF-8.
    if (!kelvara::is_valid_utf8(text)) return 0;
    auto first = kelvara::formats::parse_yaml(text, "fuzz.yaml");
    if (!first) return 0;
    if (!builds_as_document(text))
        fail("accepted a text libfyaml's builder refuses", std::string(text));
    auto written = kelvara::formats::render_yaml(**first);
    if (!written) fail("writer refused a file the reader accepted", written.error());
    auto second = kelvara::formats::parse_yaml(*written, "fuzz.yaml");
    if (!second) fail("written text does not read back", second.error() + "\n" + *written);
    std::set<std::pair<const void*, const void*>> seen;
    if (!same(**first, **second, seen)) fail("written text reads back differently", *written);
    auto again = kelvara::formats::render_yaml(**second);
    if (!again || *again != *written) fail("second rewrite differs", *written);
    return 0;
}
