#include "formats/json_file.hpp"

#include <exception>

#include "lib/utf8.hpp"

namespace kelvara::formats {
namespace {

struct TooDeep {};

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// The library's message ends with the token it was reading when it failed,
// which for an unterminated string is the rest of the file: keep the token's
// first bytes only (whole characters), so that a refusal stays one line.
std::string shortened(std::string message) {
    constexpr std::string_view LAST_READ = "last read: '";
    constexpr std::size_t KEPT = 40;
    std::size_t at = message.find(LAST_READ);
    if (at == std::string::npos) return message;
    std::size_t start = at + LAST_READ.size();
    if (message.size() - start <= KEPT + 1) return message;
    std::size_t cut = start + KEPT;
    while (cut > start && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    message.resize(cut);
    message += "...'";
    return message;
}

}  // namespace

std::string_view strip_bom(std::string_view text) {
    while (text.starts_with(BOM)) text.remove_prefix(BOM.size());
    return text;
}

Error unparsable(const std::filesystem::path& path, std::string_view reader,
                 std::string_view error) {
    return err(display_path(path) + " is not valid " + std::string(reader) +
               "; refusing to overwrite it: " + std::string(error));
}

Result<Json> require_object(Json value, const std::filesystem::path& path) {
    if (!value.is_object()) return err(display_path(path) + " must contain a JSON object");
    return value;
}

Result<Json> parse_json(std::string_view text, const std::filesystem::path& path,
                        std::string_view reader) {
    auto refuse = [&](std::string_view error) { return unparsable(path, reader, error); };
    auto depth_guard = [](int depth, Json::parse_event_t, Json&) {
        if (depth > MAX_JSON_DEPTH) throw TooDeep{};
        return true;
    };
    // The parser would skip one byte-order mark on its own; a reader that
    // removes them does so before parsing, every other reader refuses them.
    if (text.starts_with(BOM)) return refuse("unexpected byte-order mark at line 1, column 1");
    // The JSON library ends its input at a NUL byte; JSON text never holds
    // one, and what follows it must not be dropped unseen.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return refuse("unexpected NUL byte at offset " + std::to_string(nul));
    try {
        return Json::parse(text.begin(), text.end(), depth_guard);
    } catch (const TooDeep&) {
        return refuse("nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    } catch (const std::exception& e) {
        return refuse(shortened(e.what()));
    }
}

Result<Json> parse_json_object(const std::optional<std::string>& text,
                               const std::filesystem::path& path, std::string_view reader) {
    if (!text) return Json::object();
    auto value = parse_json(*text, path, reader);
    if (!value) return value;
    return require_object(std::move(*value), path);
}

Result<std::string> render_json(const Json& value) {
    try {
        std::string text = value.dump(2, ' ', false, nlohmann::detail::error_handler_t::strict);
        text += '\n';
        return text;
    } catch (const std::exception& e) {
        return err(e.what());
    }
}

Result<Json*> object_member(Json& object, const std::string& key, std::string_view error_text) {
    auto found = object.find(key);
    if (found == object.end()) return &(object[key] = Json::object());
    if (!found->is_object()) return err(std::string(error_text));
    return &*found;
}

}  // namespace kelvara::formats
