// libFuzzer target, differential: a file the YAML layer accepts is edited
// the way the configurators edit theirs (a key of ours set at the top and in
// the first nested mapping), written, and both the input and the written
// text are read by libfyaml's own document builder, a reader apart from the
// layer's. Outside the keys we set, both must hold the same data: the same
// kinds, key order, tags, texts, and every scalar read as the same type
// (a string stays a string, a plain number, boolean, null or date stays that
// plain text). Our keys must hold the strings we set.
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
#include <memory>
#include <string>
#include <string_view>

#include "formats/yaml_node.hpp"
#include "formats/yaml_reader.hpp"
#include "formats/yaml_scalar.hpp"
#include "formats/yaml_writer.hpp"
#include "lib/utf8.hpp"
#include "libfyaml_document.hpp"

namespace {

namespace fmt = kelvara::formats;

constexpr std::string_view kOwnedKey = "kelvara-owned";
// Values a configurator writes that a careless writer would let change type.
constexpr std::string_view kOwnedValues[] = {"1.10", "yes", "~", "kelvara/gpt-5", "a: b", ""};

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
    std::abort();
}

// A plain text that YAML 1.1 or 1.2 readers resolve to another type than a
// string (the empty text aside: libfyaml's builder gives it as it stands).
bool typed_plain(const std::string& text) {
    return !text.empty() && fmt::resolves_to_non_string(text);
}

using kelvara::fuzz::Document;

std::string scalar_text(fy_node* node) {
    std::size_t length = 0;
    const char* text = fy_node_get_scalar(node, &length);
    return text ? std::string(text, length) : std::string();
}

std::string raw_tag(fy_node* node) {
    std::size_t length = 0;
    const char* tag = fy_node_get_tag(node, &length);
    return tag ? std::string(tag, length) : std::string();
}

// A collection's tag; the non-specific "!" says no more than no tag.
std::string tag_of(fy_node* node) {
    std::string tag = raw_tag(node);
    return tag == "!" ? std::string() : tag;
}

bool is_owned_key(fy_node* key) {
    return key && fy_node_get_type(key) == FYNT_SCALAR && !fy_node_is_alias(key) &&
           scalar_text(key) == kOwnedKey;
}

// How a reader takes a scalar, with its text: its explicit tag, a typed
// plain text, or a string.
std::string scalar_data(fy_node* node) {
    std::string text = scalar_text(node);
    std::string tag = raw_tag(node);
    // The non-specific tag "!" makes any scalar a string.
    if (!tag.empty() && tag != "!") return tag + '\0' + text;
    if (tag.empty() && fy_node_get_style(node) == FYNS_PLAIN) {
        if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")
            return "null";
        if (typed_plain(text)) return std::string("typed") + '\0' + text;
    }
    return std::string("str") + '\0' + text;
}

class Compare {
public:
    // Aliases are followed; a file of aliases upon aliases can stand for
    // more nodes than are worth comparing.
    bool exhausted() const { return budget_ <= 0; }

    bool same(fy_node* a, fy_node* b) {
        if (--budget_ <= 0) return true;
        if (fy_node_is_alias(a)) a = fy_node_resolve_alias(a);
        if (fy_node_is_alias(b)) b = fy_node_resolve_alias(b);
        if (!a || !b) return a == b;
        if (fy_node_get_type(a) != fy_node_get_type(b)) return false;
        switch (fy_node_get_type(a)) {
            case FYNT_SCALAR:
                return scalar_data(a) == scalar_data(b);
            case FYNT_SEQUENCE: {
                if (tag_of(a) != tag_of(b)) return false;
                void* ia = nullptr;
                void* ib = nullptr;
                while (true) {
                    fy_node* na = fy_node_sequence_iterate(a, &ia);
                    fy_node* nb = fy_node_sequence_iterate(b, &ib);
                    if (!na || !nb) return na == nb;
                    if (!same(na, nb)) return false;
                }
            }
            case FYNT_MAPPING: {
                if (tag_of(a) != tag_of(b)) return false;
                void* ia = nullptr;
                void* ib = nullptr;
                while (true) {
                    fy_node_pair* pa = next_pair(a, ia);
                    fy_node_pair* pb = next_pair(b, ib);
                    if (!pa || !pb) return pa == pb;
                    if (!same(fy_node_pair_key(pa), fy_node_pair_key(pb)) ||
                        !same(fy_node_pair_value(pa), fy_node_pair_value(pb)))
                        return false;
                }
            }
        }
        return false;
    }

private:
    // The next pair whose key is not ours.
    static fy_node_pair* next_pair(fy_node* mapping, void*& iterator) {
        while (fy_node_pair* pair = fy_node_mapping_iterate(mapping, &iterator))
            if (!is_owned_key(fy_node_pair_key(pair))) return pair;
        return nullptr;
    }

    long budget_ = 200000;
};

fmt::YamlRef owned_value() {
    auto value = fmt::yaml_mapping();
    for (std::string_view text : kOwnedValues)
        fmt::set(*value, "k" + std::to_string(value->entries.size()),
                 fmt::yaml_string(std::string(text)));
    auto list = fmt::yaml_sequence();
    fmt::append(*list, fmt::yaml_string("1.10"));
    fmt::append(*list, fmt::yaml_bool(true));
    fmt::set(*value, "list", list);
    return value;
}

// Our key holds what we set: a mapping of the strings, then the list.
void check_owned(fy_node* mapping) {
    fy_node* value = nullptr;
    void* iterator = nullptr;
    while (fy_node_pair* pair = fy_node_mapping_iterate(mapping, &iterator))
        if (is_owned_key(fy_node_pair_key(pair))) value = fy_node_pair_value(pair);
    if (!value || fy_node_get_type(value) != FYNT_MAPPING) fail("our key is missing", "");
    iterator = nullptr;
    for (std::string_view expected : kOwnedValues) {
        fy_node_pair* pair = fy_node_mapping_iterate(value, &iterator);
        if (!pair) fail("our key lost a value", std::string(expected));
        fy_node* scalar = fy_node_pair_value(pair);
        if (fy_node_get_type(scalar) != FYNT_SCALAR ||
            scalar_data(scalar) != "str" + std::string(1, '\0') + std::string(expected))
            fail("our string reads back as something else", std::string(expected));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!kelvara::is_valid_utf8(text)) return 0;
    auto root = fmt::parse_yaml(text, "fuzz.yaml");
    if (!root) return 0;
    Document before = kelvara::fuzz::build_document(text);
    if (!before) fail("the layer accepted a text libfyaml's builder refuses", std::string(text));

    fmt::YamlNode& top = **root;
    fmt::YamlRef nested;  // kept alive: setting our key may replace it at the top
    if (top.is_mapping()) {
        for (const fmt::YamlEntry& entry : top.entries)
            if (entry.value->is_mapping() && entry.value.get() != &top) {
                nested = entry.value;
                break;
            }
        fmt::set(top, kOwnedKey, owned_value());
        if (nested) fmt::set(*nested, kOwnedKey, owned_value());
    }
    auto written = fmt::render_yaml(top);
    if (!written) fail("the writer refused an accepted file", written.error());
    Document after = kelvara::fuzz::build_document(*written);
    if (!after) fail("libfyaml's builder refuses the written text", *written);

    fy_node* root_before = fy_document_root(before.get());
    fy_node* root_after = fy_document_root(after.get());
    Compare compare;
    if (!compare.same(root_before, root_after) && !compare.exhausted())
        fail("the written text holds other data",
             std::string(text) + "\n---- written\n" + *written);
    if (top.is_mapping()) check_owned(root_after);
    return 0;
}
