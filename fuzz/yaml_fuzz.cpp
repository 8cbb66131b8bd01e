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
#include "libfyaml_document.hpp"

namespace {

using kelvara::formats::YamlNode;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
    std::abort();
}

// Every plain text that a reader would resolve to another type than a
// string must be one the writer's quoting rule recognises.
void check_quoting_rule(const YamlNode& node, std::set<const YamlNode*>& seen) {
    if (!seen.insert(&node).second) return;
    if (node.is_scalar() && kelvara::formats::resolves_to_non_string(node.text) &&
        !kelvara::formats::reads_as_non_string(node.text))
        fail("the quoting rule misses a typed text", node.text);
    for (const auto& item : node.items) check_quoting_rule(*item, seen);
    for (const auto& entry : node.entries) {
        check_quoting_rule(*entry.key, seen);
        check_quoting_rule(*entry.value, seen);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Configuration files reach the reader only as valid UTF-8.
    if (!kelvara::is_valid_utf8(text)) return 0;
    auto first = kelvara::formats::parse_yaml(text, "fuzz.yaml");
    if (!first) return 0;
    if (!kelvara::fuzz::build_document(text))
        fail("accepted a text libfyaml's builder refuses", std::string(text));
    auto written = kelvara::formats::render_yaml(**first);
    if (!written) fail("writer refused a file the reader accepted", written.error());
    auto second = kelvara::formats::parse_yaml(*written, "fuzz.yaml");
    if (!second) fail("written text does not read back", second.error() + "\n" + *written);
    std::set<const YamlNode*> seen;
    check_quoting_rule(**first, seen);
    check_quoting_rule(**second, seen);
    if (!kelvara::formats::same_yaml_values(**first, **second))
        fail("written text reads back differently", *written);
    auto again = kelvara::formats::render_yaml(**second);
    if (!again || *again != *written) fail("second rewrite differs", *written);
    return 0;
}
