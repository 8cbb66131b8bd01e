// One file that a configurator rewrites, in the format the agent keeps it in:
// how its current text is read (with the format's own refusal of a file it
// must not overwrite), the agent's edit, and how the result is rendered. The
// configure step (config_run.hpp) backs the files up, runs these and writes
// what they give.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "formats/toml_document.hpp"
#include "formats/yaml_node.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace kelvara::agents {

struct ConfigFile {
    std::filesystem::path path;
    // The bytes to write, made from the file's current text (none: there is
    // no file), or the refusal.
    std::function<Result<std::string>(const std::optional<std::string>& text)> rewrite;
    // False for a file replaced whole: it is backed up, never read.
    bool read = true;
};

// What a file of white space only (space, tab, line feed, carriage return,
// form feed, vertical tab; nothing at all included) stands for.
enum class Blank {
    Refused,  // the reader's own refusal, like any text it cannot parse
    Empty,    // an empty object or mapping
};

// How a JSON file is read. The defaults are strict JSON, in which a
// byte-order mark and a blank file are refused as unparsable.
struct JsonReading {
    // JSON5, which also reads JSONC and plain JSON, instead of strict JSON.
    bool json5 = false;
    // The format named in "{path} is not valid {reader}; refusing to
    // overwrite it: {error}".
    std::string_view reader = "JSON";
    // Leading byte-order marks are dropped before anything else.
    bool skip_bom = false;
    Blank blank = Blank::Refused;
    // What follows the path when the value is not an object; empty:
    // " must contain a JSON object".
    std::string_view not_object = {};
};

// The object a JSON file's text holds, read as reading says; none (no file)
// is an empty object.
Result<Json> parse_json_config(const std::optional<std::string>& text,
                               const std::filesystem::path& path, const JsonReading& reading);

using JsonEdit = std::function<Status(Json&)>;
using TomlEdit = std::function<Status(formats::TomlDocument&)>;
using YamlEdit = std::function<Status(formats::YamlNode&)>;
using DotenvEdit = std::function<Result<std::string>(std::string_view text)>;

// A JSON file read as reading says (a missing file is fresh), edited and
// written back as sorted JSON.
ConfigFile edit_json(std::filesystem::path path, const JsonReading& reading, JsonEdit edit,
                     Json fresh = Json::object());

// A TOML file edited in place: a missing file is an empty document, and the
// edited text must read back as the edits intended before it is written.
ConfigFile edit_toml(std::filesystem::path path, TomlEdit edit);

// A YAML file whose root must be a mapping (a missing file is an empty one).
ConfigFile edit_yaml(std::filesystem::path path, Blank blank, YamlEdit edit);

// A dotenv file edited line by line; a missing file is empty text.
ConfigFile edit_dotenv(std::filesystem::path path, DotenvEdit edit);

// A file replaced whole by what make gives.
ConfigFile replace_file(std::filesystem::path path, std::function<Result<std::string>()> make);

}  // namespace kelvara::agents
