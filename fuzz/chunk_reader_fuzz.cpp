// libFuzzer target: the chunk reader must agree with reading the same fields
// from the fully parsed document, for every input.
//
// source: proxy/chunk_reader.cpp
// source: formats/strict_json.cpp
// source: lib/utf8.cpp
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proxy/chunk_reader.hpp"

namespace {

using kelvara::Json;

// Returns the member only when v is an object holding key, else null, so the lookups below never
// throw on a non-object or missing field.
const Json* member(const Json& v, const char* key) {
    if (!v.is_object() || !v.contains(key)) return nullptr;
    return &v.at(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kelvara::proxy::ChunkFields read;
    bool ok = kelvara::proxy::read_chunk(text, read);
    // Parsing with exceptions off yields a discarded value on bad input instead of throwing.
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        // read_chunk accepting text the full parser rejects counts as a disagreement.
        if (ok) std::abort();
        return 0;
    }
    if (!ok) return 0;  // refused for its depth only
    // Only the first choice counts, and each field is set only when its type matches, so a wrong
    // type leaves it at its default.
    kelvara::proxy::ChunkFields f;
    if (const Json* usage = member(doc, "usage"); usage && usage->is_object()) f.usage = *usage;
    const Json* choices = member(doc, "choices");
    if (choices && choices->is_array() && !choices->empty()) {
        const Json& choice = choices->front();
        if (const Json* delta = member(choice, "delta")) {
            if (const Json* c = member(*delta, "content"); c && c->is_string())
                f.content = c->get<std::string>();
            if (const Json* t = member(*delta, "tool_calls"); t && t->is_array()) f.tool_calls = *t;
        }
        if (const Json* r = member(choice, "finish_reason"); r && r->is_string())
            f.finish_reason = r->get<std::string>();
    }
    // Any field differing from read_chunk's result aborts, which libFuzzer reports as a crash.
    if (f.usage != read.usage || f.content != read.content || f.tool_calls != read.tool_calls ||
        f.finish_reason != read.finish_reason) {
        std::abort();
    }
    return 0;
}
