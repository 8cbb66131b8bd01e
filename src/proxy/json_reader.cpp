#include "proxy/json_reader.hpp"

namespace kelvara::proxy {
namespace {

// Whether the brackets outside strings nest deeper than the cap.
bool too_deep(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
    if (too_deep(text)) {
        return err("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        std::string message = e.what();
        // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
        if (auto close = message.find("] ");
            message.starts_with("[json.") && close != std::string::npos) {
            message.erase(0, close + 2);
        }
        return err(std::move(message));
    }
}

std::optional<Json> try_parse_json(std::string_view text) {
    if (too_deep(text)) return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace kelvara::proxy
