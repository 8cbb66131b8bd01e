/*
 * Wraps the document's parse and render so that each failure names the file: parsing refuses to
 * replace a file it cannot read, and rendering reports which file it cannot update.
 */
#include "formats/toml_file.hpp"

#include "lib/utf8.hpp"

namespace kelvara::formats {

Result<TomlDocument> parse_toml_file(const std::optional<std::string>& text,
                                     const std::filesystem::path& path) {
    // Absent text starts an empty document rather than failing.
    if (!text) return TomlDocument();
    auto document = TomlDocument::parse(*text);
    if (!document)
        return err(display_path(path) +
                   " is not valid TOML; refusing to overwrite it: " + document.error());
    return document;
}

Result<std::string> render_toml_file(const TomlDocument& document,
                                     const std::filesystem::path& path) {
    auto text = document.render();
    if (!text) return err("cannot update " + display_path(path) + ": " + text.error());
    return text;
}

}  // namespace kelvara::formats
