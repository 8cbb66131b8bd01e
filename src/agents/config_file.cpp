/*
 * Builds ConfigFile values, each pairing a path with a rewrite function that turns the file's
 * current text (none when absent) into the bytes to write. The JSON, TOML and YAML builders share
 * edit_document, which composes parse, edit and render and stops at the first error. The dotenv
 * builder hands the text straight to the edit, and replace_file ignores the text and marks the
 * file as unread. parse_json_config holds the JSON reading rules for a missing file, a byte-order
 * mark, blank text and a value that is not an object.
 */
#include "agents/config_file.hpp"

#include <utility>

#include "formats/json5.hpp"
#include "formats/json_file.hpp"
#include "formats/toml_file.hpp"
#include "formats/yaml_reader.hpp"
#include "formats/yaml_writer.hpp"
#include "lib/utf8.hpp"

namespace kelvara::agents {
namespace {

namespace fs = std::filesystem;

// Only ASCII white space counts, and empty text is blank too, because find_first_not_of on it
// gives npos.
bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

Result<Json> parse_json_value(std::string_view text, const fs::path& path,
                              const JsonReading& reading) {
    // Strict JSON errors come already worded by parse_json; JSON5 errors are wrapped by unparsable
    // with the reader's name.
    if (!reading.json5) return formats::parse_json(text, path, reading.reader);
    Result<Json> value = formats::parse_json5(text);
    if (!value) return formats::unparsable(path, reading.reader, value.error());
    return value;
}

// The course of the formats that are parsed into a document: parse (the
// format's refusal), the agent's edit, render.
template <class Parse, class Edit, class Render>
ConfigFile edit_document(fs::path path, Parse parse, Edit edit, Render render) {
    // The lambda owns its three parts by move, so the returned ConfigFile does not depend on the
    // arguments outliving it.
    auto rewrite = [parse = std::move(parse), edit = std::move(edit), render = std::move(render)](
                       const std::optional<std::string>& text) -> Result<std::string> {
        auto document = parse(text);
        if (!document) return err(document.error());
        if (Status edited = edit(*document); !edited) return err(edited.error());
        return render(*document);
    };
    return {std::move(path), std::move(rewrite)};
}

}  // namespace

Result<Json> parse_json_config(const std::optional<std::string>& text, const fs::path& path,
                               const JsonReading& reading) {
    if (!text) return Json::object();
    std::string_view rest = *text;
    // The byte-order mark is stripped before the blank test, so a file holding only a mark and
    // spaces counts as blank when both options are set.
    if (reading.skip_bom) rest = formats::strip_bom(rest);
    if (reading.blank == Blank::Empty && blank(rest)) return Json::object();
    Result<Json> value = parse_json_value(rest, path, reading);
    if (!value) return value;
    // An empty suffix falls back to require_object's own message; otherwise the error is the
    // displayed path followed by the suffix, as in "auth.json is not a JSON object".
    if (reading.not_object.empty()) return formats::require_object(std::move(*value), path);
    if (!value->is_object()) return err(display_path(path) + std::string(reading.not_object));
    return value;
}

ConfigFile edit_json(fs::path path, const JsonReading& reading, JsonEdit edit, Json fresh) {
    auto parse = [path, reading, fresh = std::move(fresh)](
                     const std::optional<std::string>& text) -> Result<Json> {
        // A missing file starts from fresh rather than from parse_json_config's empty object, so a
        // caller can seed a new file with content.
        if (!text) return fresh;
        return parse_json_config(text, path, reading);
    };
    return edit_document(std::move(path), parse, std::move(edit), formats::render_json);
}

ConfigFile edit_toml(fs::path path, TomlEdit edit) {
    auto parse = [path](const std::optional<std::string>& text) {
        return formats::parse_toml_file(text, path);
    };
    auto render = [path](const formats::TomlDocument& document) {
        return formats::render_toml_file(document, path);
    };
    return edit_document(std::move(path), parse, std::move(edit), render);
}

ConfigFile edit_yaml(fs::path path, Blank blank_text, YamlEdit edit) {
    auto parse = [path,
                  blank_text](const std::optional<std::string>& text) -> Result<formats::YamlRef> {
        // A missing file has no text and goes to parse_yaml_mapping, which handles it; the blank
        // rule applies only to text that exists.
        if (text && blank_text == Blank::Empty && blank(*text)) return formats::yaml_mapping();
        return formats::parse_yaml_mapping(text, path);
    };
    // The edit takes the node itself, so the reference is dereferenced here and again in render.
    auto edit_root = [edit = std::move(edit)](formats::YamlRef& root) { return edit(*root); };
    auto render = [](const formats::YamlRef& root) { return formats::render_yaml(*root); };
    return edit_document(std::move(path), parse, edit_root, render);
}

ConfigFile edit_dotenv(fs::path path, DotenvEdit edit) {
    auto rewrite = [edit = std::move(edit)](const std::optional<std::string>& text) {
        // A missing file reads as empty text, so the edit cannot tell it apart from an empty file.
        return edit(text ? std::string_view(*text) : std::string_view());
    };
    return {std::move(path), std::move(rewrite)};
}

ConfigFile replace_file(fs::path path, std::function<Result<std::string>()> make) {
    auto rewrite = [make = std::move(make)](const std::optional<std::string>&) { return make(); };
    // With read set to false, apply_edits skips reading and passes nullopt, which this rewrite
    // ignores.
    return {std::move(path), std::move(rewrite), false};
}

}  // namespace kelvara::agents
