// The official Node.js macOS package: the newest LTS release from the
// release index, its package downloaded into a fresh private folder under a
// size cap, checked against the release's SHA-256 list, and installed with
// administrator rights.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::installer {

inline constexpr std::uint64_t kNodePackageMaxBytes = 209'715'200;

// The version ("v22.11.0") of the first LTS release in the index body, or
// "could not find a Node.js LTS release" (also for a version that is not
// plainly vMAJOR.MINOR.PATCH).
Result<std::string> lts_version_in(std::string_view index_body);

// The digest listed for `file` in a SHASUMS256 text, or
// "Node.js checksum is missing".
Result<std::string> listed_checksum(std::string_view checksums, std::string_view file);

// The version ("v22.11.0") of the newest LTS release in the release index,
// or the error of the request or of lts_version_in.
Result<std::string> newest_node_lts(const Environment& env);

// Whether this platform installs the official package at all.
bool official_package_installable(const Environment& env);

// The four package steps, in order: the release index, the download, the
// checksum and the administrator install.
Status install_official_node(const Environment& env);

// The last three steps for a release found in the index.
Status install_node_release(const Environment& env, const std::string& version);

}  // namespace kelvara::installer
