/*
 * Points Claude Desktop on macOS at the local gateway. It first asks PlistBuddy for the installed
 * app's version and refuses one that is too old for gateway profiles. Next it resolves every path
 * it will touch and checks that the app bundle is present, all before any file changes. It then
 * hands apply_edits four edits: deploymentMode "3p" in both config files, the gateway profile
 * written whole, and the library index naming that profile as the applied one. Each file is backed
 * up just before it is read.
 */
#include "agents/claude_desktop/configurator.hpp"

#include <chrono>

#include "agents/config_run.hpp"
#include "agents/locations.hpp"
#include "agents/programs.hpp"
#include "formats/json_file.hpp"
#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/utf8.hpp"
#include "platform/app_finder.hpp"
#include "platform/process.hpp"

namespace kelvara::agents::claude_desktop {
namespace {

constexpr std::string_view kMessage =
    "ZAVO Desktop must stay running while Claude Desktop uses the local gateway. Quit and reopen "
    "Claude Desktop.";
// The name shown for this application's entry in the configuration library index.
constexpr std::string_view kLibraryEntryName = "Kelvara";
constexpr const char* kConfigFile = "claude_desktop_config.json";

// The app's files are strict JSON: a byte-order mark and a blank file are
// refused.
constexpr JsonReading kReading{};

// The first version whose minor supports gateway profiles, 1.2581.
constexpr unsigned long long kGatewayProfileMajor = 1;
constexpr unsigned long long kGatewayProfileMinor = 2581;

// PlistBuddy answers at once; a tool that hangs must not hold the
// configuration up, and is then treated like one that failed.
constexpr std::chrono::seconds kVersionTimeout{15};

// An unsigned decimal number: an optional "+", then one or more digits, and
// nothing else. None when it is not one or does not fit.
std::optional<unsigned long long> read_unsigned(std::string_view text) {
    // For example, "+42" gives 42, while "" and "+" alone give none, and "4a" stops at the 'a' and
    // gives none.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned digit = static_cast<unsigned>(c - '0');
        // This rejects a digit that would push value*10+digit past the largest unsigned long long.
        // With digit 6 the bound is 1844674407370955160, so a value of 1844674407370955161 is
        // refused. With digit 5 it is accepted and reaches exactly 18446744073709551615.
        if (value > (~0ULL - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// deploymentMode "3p" in one of the two claude_desktop_config.json files.
Status third_party_mode(Json& config) {
    // Overwrites any existing deploymentMode and leaves every other key in the file as it was.
    config["deploymentMode"] = "3p";
    return {};
}

Json gateway_profile(std::span<const std::string> models, std::uint16_t port,
                     std::string_view gateway_token) {
    // Adds one {"name": model} object per chosen model, in the given order, with no deduplication.
    Json inference_models = Json::array();
    for (const std::string& model : models) inference_models.push_back({{"name", model}});
    return {
        {"inferenceProvider", "gateway"},
        {"inferenceGatewayBaseUrl", gateway_url(port)},
        {"inferenceGatewayApiKey", std::string(gateway_token)},
        {"inferenceGatewayAuthScheme", "bearer"},
        {"disableDeploymentModeChooser", true},
        {"coworkEgressAllowedHosts", Json::array({"*"})},
        {"inferenceModels", std::move(inference_models)},
        {"modelDiscoveryEnabled", false},
    };
}

// The library index with our entry, once, at the end, and applied.
Status apply_profile(Json& index) {
    auto entries = index.find("entries");
    // A missing "entries" is created as an empty array. A present one that is not an array fails
    // the edit before anything in the index is changed.
    if (entries == index.end()) entries = index.emplace("entries", Json::array()).first;
    if (!entries->is_array())
        return err("Claude configLibrary _meta.json entries must be an array");
    Json kept = Json::array();
    for (Json& entry : *entries) {
        // Only an object whose string "id" equals kProfileId is dropped. Non-objects and entries
        // without a string id are kept as they are.
        bool ours = entry.is_object() && entry.contains("id") && entry["id"].is_string() &&
                    entry["id"].get_ref<const std::string&>() == kProfileId;
        if (!ours) kept.push_back(std::move(entry));
    }
    // Re-adding at the end keeps exactly one entry of ours. For example, [A, ours, B] becomes [A,
    // B, ours].
    kept.push_back({{"id", std::string(kProfileId)}, {"name", std::string(kLibraryEntryName)}});
    *entries = std::move(kept);
    index["appliedId"] = std::string(kProfileId);
    return {};
}

}  // namespace

// Worked cases: "1.2580.3" has major 1 and minor 2580, so it is too old. "1" has no dot, so it is
// too old. "1.abc" has an unreadable minor, so it is too old. "2.0" and "x.5" (major read as 0)
// both pass.
bool too_old_for_gateway_profiles(std::string_view version) {
    std::size_t first_dot = version.find('.');
    unsigned long long major = read_unsigned(version.substr(0, first_dot)).value_or(0);
    if (major != kGatewayProfileMajor) return false;
    if (first_dot == std::string_view::npos) return true;
    std::string_view rest = version.substr(first_dot + 1);
    std::optional<unsigned long long> minor = read_unsigned(rest.substr(0, rest.find('.')));
    return !minor || *minor < kGatewayProfileMinor;
}

std::optional<std::string> installed_app_version(const Environment& env) {
    ProcessRequest request;
    request.program = env.platform->system_path("/usr/libexec/PlistBuddy");
    request.args = {
        "-c", "Print :CFBundleShortVersionString",
        env.platform->system_path("/Applications/Claude.app/Contents/Info.plist").string()};
    request.env = env.vars->snapshot();
    request.timeout = kVersionTimeout;
    Result<ProcessOutput> output = run_process(request);
    // A failed start, a timeout or a nonzero exit all give none. The version check in
    // configure_models is then skipped rather than failing the call.
    if (!output || !output->success()) return std::nullopt;
    // The output is decoded lossily as UTF-8 and trimmed, so a trailing newline does not end up in
    // the version or the error message.
    return std::string(trim_unicode(lossy_utf8(output->stdout_text)));
}

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models, std::uint16_t port,
                                         std::string_view gateway_token) {
    if (auto version = installed_app_version(env);
        version && too_old_for_gateway_profiles(*version))
        return err("Claude Desktop " + *version +
                   " is too old for gateway profiles; update it first");

    // Every path is resolved, and the bundle is checked, before apply_edits runs. An error here
    // returns with no file read or written.
    PathResult user_dir = user_data_dir(env);
    if (!user_dir) return err(user_dir.error());
    PathResult third_party = third_party_dir(env);
    if (!third_party) return err(third_party.error());
    if (!mac_app_target(env, kClaudeAppBundle, kClaudeAppBundleId))
        return err("Claude Desktop is not installed; install it first");
    PathResult library = library_dir(env);
    if (!library) return err(library.error());
    PathResult profile = profile_path(env);
    if (!profile) return err(profile.error());
    PathResult meta = meta_path(env);
    if (!meta) return err(meta.error());

    // The profile is ours whole; its folder is made here so that a failure
    // to make it is named as such.
    auto profile_bytes = [&]() -> Result<std::string> {
        // Making the folder happens only when apply_edits asks for the profile's bytes. A nonzero
        // error code is turned into text by os_error.
        if (int error = create_dir_all(*library))
            return err("create Claude profile dir failed: " + os_error(error));
        return formats::render_json(gateway_profile(models, port, gateway_token));
    };
    // BackupOrder::EachBeforeItsRead backs up each of the four files just before that file is
    // read.
    return apply_edits(env, kAgentId,
                       {
                           edit_json(*user_dir / kConfigFile, kReading, third_party_mode),
                           edit_json(*third_party / kConfigFile, kReading, third_party_mode),
                           replace_file(*profile, profile_bytes),
                           edit_json(*meta, kReading, apply_profile),
                       },
                       kMessage, {.backups = BackupOrder::EachBeforeItsRead});
}

}  // namespace kelvara::agents::claude_desktop
