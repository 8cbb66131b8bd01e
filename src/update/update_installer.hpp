// The update installer: downloads the application's installer named by the
// last update check, only over https from the service's own host or its
// "download." subdomain, within 250 MB and matching the expected SHA-256,
// then opens it with the system's default handler. The rest of the update is
// the user's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::update {

inline constexpr std::uint64_t kInstallerMaxBytes = 262'144'000;  // "250 MB"

// An installer address that passed the checks.
struct InstallerUrl {
    std::string text;  // as received
    std::string host;  // as the parser renders it
    std::string path;  // as written in the URL (escapes kept)
};

// The parsed URL when it uses https and its host, compared without ASCII
// case, is service_host or "download." + service_host; otherwise the error.
Result<InstallerUrl> allowed_installer_url(const std::string& url, std::string_view service_host);

// The file name for the installer: the URL's last path segment with every
// character outside [A-Za-z0-9._-] replaced by "_", a default name for an
// empty, "." or ".." result, and ".dmg" appended when it has no ".".
std::string installer_name(const InstallerUrl& url);

// The folder installers are downloaded into: the user's temporary directory
// + "zavo-desktop-update".
std::filesystem::path update_folder(const Environment& env);

// The install_update command: checks the last update check's address and
// checksum, then download_and_open. Answers the opened installer's path.
// Installs run one at a time.
Result<std::string> install_cached(const Environment& env);

// The download itself, for an address that already passed the checks:
// streamed into a new private file of the emptied update folder, hashed,
// synced, compared with `sha256` and opened. Answers the file's path.
// `max_bytes` is the size limit (smaller in tests).
Result<std::string> download_and_open(const Environment& env, const std::string& url,
                                      const std::string& file_name, const std::string& sha256,
                                      std::uint64_t max_bytes = kInstallerMaxBytes);

}  // namespace kelvara::update
