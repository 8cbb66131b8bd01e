// libFuzzer target: the dotenv line editor. The input is a file's text and,
// after its last "\x01" byte, a value (without one, a fixed token). For
// every input:
// - a value with a CR, LF or NUL is refused, every other one written;
// - the lines that set the name become "NAME=value" in place (or it is
//   appended), every other line stays, and the result ends with "\n";
// - lines never end with a CR, and a second upsert changes nothing;
// - removal drops exactly the lines with a removed name.
//
// source: formats/dotenv.cpp
// source: lib/utf8.cpp
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/dotenv.hpp"

namespace {

using namespace kelvara::formats;

void check(bool condition) {
    if (!condition) std::abort();
}

// The lines with "\n" between them.
std::string joined(const std::vector<std::string_view>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

void check_upsert(std::string_view text, std::string_view name, std::string_view value) {
    auto written = upsert_env(text, name, value);
    bool breaks_line = value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
    check(written.ok() == !breaks_line);
    if (!written) return;
    const std::string& out = *written;
    check(!out.empty() && out.back() == '\n');

    // Every line that sets the name becomes the assignment, every other line
    // stays; the assignment is appended when no line set the name.
    const std::string assignment = std::string(name) + "=" + std::string(value);
    std::vector<std::string_view> lines = dotenv_lines(text);
    bool replaced = false;
    for (std::string_view& line : lines) {
        check(!line.ends_with('\r'));
        if (dotenv_name(line) != name) continue;
        line = assignment;
        replaced = true;
    }
    if (!replaced) lines.push_back(assignment);
    check(out == joined(lines) + "\n");

    // A second run changes nothing.
    auto again = upsert_env(out, name, value);
    check(again.ok() && *again == out);
}

void check_remove(std::string_view text, std::span<const std::string_view> names) {
    std::string out = remove_env(text, names);
    check(!out.empty() && out.back() == '\n');
    std::vector<std::string_view> kept;
    for (std::string_view line : dotenv_lines(text)) {
        auto name = dotenv_name(line);
        bool removed = false;
        for (std::string_view n : names) removed = removed || name == n;
        if (!removed) kept.push_back(line);
    }
    check(out == joined(kept) + "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view text = input, value = "zvg_token";
    if (auto separator = input.rfind('\x01'); separator != std::string_view::npos) {
        text = input.substr(0, separator);
        value = input.substr(separator + 1);
    }
    check_upsert(text, "GEMINI_API_KEY", value);
    check_upsert(text, "A", value);
    const std::string_view names[] = {"GOOGLE_API_KEY", "GOOGLE_GENAI_USE_VERTEXAI"};
    check_remove(text, names);
    return 0;
}
