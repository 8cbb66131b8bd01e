// The update check: which version of the application is current and which
// is the oldest still supported, compared with the running version.
//
// The last successful answer is kept for the run (last_update), so that the
// update installer takes the download address and checksum from the core's
// own check and never from the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::update {

struct PlatformDownload {
    std::optional<std::string> url;
    std::optional<std::string> sha256;
};

// The service's answer to GET /api/desktop/version.
struct VersionResponse {
    std::string latest_version;
    std::string min_supported_version;
    std::optional<std::string> release_notes;
    std::optional<PlatformDownload> macos;
    std::optional<PlatformDownload> windows;  // read, never used
};

// The body as exactly one JSON object: unknown keys skipped; a key given
// twice, trailing garbage or a wrongly typed member refused.
Result<VersionResponse> read_version_response(std::string_view body);

// The answer of update_status.
struct UpdateInfo {
    std::string current_version;
    std::string latest_version;
    std::string min_supported_version;
    bool update_available = false;
    bool force_update = false;
    std::optional<std::string> download_url;
    std::optional<std::string> sha256;
    std::optional<std::string> release_notes;
};

// {"currentVersion",...,"releaseNotes"} in field order, explicit nulls.
void to_json(OrderedJson& out, const UpdateInfo& info);

// The order of two version texts (trimmed, leading "v"s removed, then read
// as strict semantic versions): negative, zero or positive, or
// "invalid version {text}: {error}" for the first that does not parse.
Result<int> compare_versions(std::string_view a, std::string_view b);

// Asks the service and answers the running version's standing; a success is
// also kept as the last update.
Result<UpdateInfo> check(const Environment& env);

// A copy of the last successful check, or none before the first.
std::optional<UpdateInfo> last_update();

}  // namespace kelvara::update
