#include "formats/json_file.hpp"

#include <exception>

#include "formats/strict_json.hpp"
#include "lib/utf8.hpp"

namespace kelvara::formats {
namespace {

// A user's file: a byte-order mark is refused here (a reader that removes
// them does so before parsing), and so is a NUL byte, which the JSON library
// would take for the end of the file and drop what follows it unseen. The
// refusal reaches the page, and the file may hold the user's key or the
// gateway token: it quotes nothing of the text, only where the fault is.
constexpr JsonPolicy kFilePolicy{
    .max_depth = kMaxJsonDepth,
    .duplicates = DuplicateKeys::LastWins,
    .byte_order_mark = ByteOrderMark::Refuse,
    .nul_byte = NulByte::Refuse,
    .excerpt = Excerpt::None,
    .wording = Wording::Library,
};

}  // namespace

std::string_view strip_bom(std::string_view text) {
    while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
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
    auto value = read_json_value(text, kFilePolicy);
    if (!value) return unparsable(path, reader, value.error());
    return value;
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
