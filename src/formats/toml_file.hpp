// TOML configuration files: the reader with the refusal text that protects a
// user's file, and the read-back check before the edited text is written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "formats/toml_document.hpp"
#include "lib/result.hpp"

namespace kelvara::formats {

// The file's text as a document; none (missing file) is an empty document.
// Failure: "{path} is not valid TOML; refusing to overwrite it: {error}".
Result<TomlDocument> parse_toml_file(const std::optional<std::string>& text,
                                     const std::filesystem::path& path);

// The edited text to write, or "cannot update {path}: {error}" when it does
// not read back as the edits intended.
Result<std::string> render_toml_file(const TomlDocument& document,
                                     const std::filesystem::path& path);

}  // namespace kelvara::formats
