// libFuzzer target: the JSON5 reader never crashes or hangs, whatever it
// reads; what it accepts always renders as JSON and reads back as the same
// value; and on plain JSON it agrees with the strict reader.
//
// dictionary: json5.dict
// source: formats/json5.cpp
// source: formats/json_file.cpp
// source: formats/strict_json.cpp
// source: lib/utf8.cpp
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/json5.hpp"
#include "formats/json_file.hpp"

namespace {

using kelvara::Json;

bool has_non_finite(const Json& value) {
    if (value.is_number_float()) return !std::isfinite(value.get<double>());
    if (value.is_structured())
        for (const Json& item : value)
            if (has_non_finite(item)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = kelvara::formats::parse_json5(text);

    if (parsed) {
        if (has_non_finite(*parsed)) std::abort();
        auto rendered = kelvara::formats::render_json(*parsed);
        if (!rendered) std::abort();
        auto again = kelvara::formats::parse_json5(*rendered);
        if (!again || *again != *parsed || again->dump() != parsed->dump()) std::abort();
    }

    // Plain JSON that the strict reader accepts (finite, not too deep) reads
    // to the same value. The strict reader stops at a NUL byte as if the text
    // ended there, so texts holding one are not compared.
    if (text.find('\0') != std::string_view::npos) return 0;
    Json strict = Json::parse(text, nullptr, false);
    if (strict.is_discarded() || has_non_finite(strict)) return 0;
    if (!parsed) {
        if (parsed.error().starts_with("nesting deeper than")) return 0;
        std::abort();
    }
    if (*parsed != strict || parsed->dump() != strict.dump()) std::abort();
    return 0;
}
