/*
 * Fetches the service's version manifest, reads it as a strict JSON object, compares the running
 * build's version with the latest and minimum versions, and records each successful result in a
 * process-wide slot. check drives the flow: fetch_text with a 10-second total timeout and no
 * redirects, mapping of fetch failures and status, read_version_response, then two
 * compare_versions calls against APP_VERSION. The small readers return errors that name the dotted
 * key path and the JSON kind found, so each refusal of the manifest is specific. last_update reads
 * the slot under the same mutex that check writes it with, so a reader sees either the previous
 * UpdateInfo or the new one, never a mix.
 */
#include "update/update_check.hpp"

#include <mutex>

#include "formats/strict_json.hpp"
#include "lib/version.hpp"
#include "update/download.hpp"
#include "update/semantic_version.hpp"

namespace kelvara::update {
namespace {

constexpr std::chrono::seconds kCheckTimeout{10};
// The version manifest is a few hundred bytes; no honest one comes near this.
constexpr std::size_t kAnswerMaxBytes = 1024 * 1024;

// Builds the shared wrong-type message; for example key "macos.url", expected "a string" and a
// number found gives "`macos.url`: expected a string, found " followed by json_kind_name's word
// for that kind.
Error wrong_type(const std::string& key, const char* expected, const Json& found) {
    return err("`" + key + "`: expected " + expected + ", found " + json_kind_name(found));
}

// A member that must be a text.
Result<std::string> required_text(const Json& object, const std::string& path, const char* key) {
    // path is the dotted prefix of the enclosing object, "" at the top level, so a missing key
    // reads as `latestVersion` there and as `macos.url` inside a platform entry.
    auto it = object.find(key);
    if (it == object.end()) return err("missing key `" + path + key + "`");
    if (!it->is_string()) return wrong_type(path + key, "a string", *it);
    return it->get<std::string>();
}

// A member that may be absent or null, else a text.
Result<std::optional<std::string>> optional_text(const Json& object, const std::string& path,
                                                 const char* key) {
    auto it = object.find(key);
    // Absent and explicit null both give an empty optional, so the manifest may omit the key or
    // write null with the same effect; any other non-string kind is refused.
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return wrong_type(path + key, "a string or null", *it);
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::optional<PlatformDownload>> optional_platform(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<PlatformDownload>();
    if (!it->is_object()) return wrong_type(key, "an object or null", *it);
    // The prefix becomes "macos." or "windows.", and both members are optional, so a present
    // object with neither url nor sha256 still yields a PlatformDownload whose two fields are
    // empty.
    std::string path = std::string(key) + ".";
    auto url = optional_text(*it, path, "url");
    if (!url) return err(url.error());
    auto sha256 = optional_text(*it, path, "sha256");
    if (!sha256) return err(sha256.error());
    return std::optional<PlatformDownload>(PlatformDownload{*url, *sha256});
}

// Example: "  v1.2.3\n" trims to "v1.2.3" and then to "1.2.3"; "vv1.0" loses both v's. Only
// lower-case v is removed, and all-whitespace text becomes empty, which then fails to parse.
std::string_view trim_version(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    // find_last_not_of cannot be npos here because a non-space character was already found, so the
    // length keeps everything through the last non-space character.
    text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return text;
}

Result<SemanticVersion> parse_for_compare(std::string_view text) {
    auto version = parse_semantic_version(trim_version(text));
    // The error quotes the original, untrimmed text rather than what was parsed.
    if (!version) return err("invalid version " + std::string(text) + ": " + version.error());
    return version;
}

// The process-wide record of the last successful check; value stays empty until check succeeds
// once, and every access goes through mutex.
struct LastUpdate {
    std::mutex mutex;
    std::optional<UpdateInfo> value;
};

LastUpdate& last_update_slot() {
    // A function-local static is initialised once even with concurrent first callers; the object
    // is never deleted, so no destructor runs at exit.
    static LastUpdate* slot = new LastUpdate();  // lives for the whole run
    return *slot;
}

}  // namespace

// Members are read in the order latestVersion, minSupportedVersion, releaseNotes, macos, windows,
// and the first failure in that order is the one reported; nothing is moved into response until
// all five have passed.
Result<VersionResponse> read_version_response(std::string_view body) {
    auto value = formats::read_json_value(body, formats::JsonPolicy{});
    if (!value) return err(value.error());
    if (!value->is_object())
        return err(std::string("expected an object, found ") + json_kind_name(*value));
    VersionResponse response;
    auto latest = required_text(*value, "", "latestVersion");
    if (!latest) return err(latest.error());
    auto minimum = required_text(*value, "", "minSupportedVersion");
    if (!minimum) return err(minimum.error());
    auto notes = optional_text(*value, "", "releaseNotes");
    if (!notes) return err(notes.error());
    auto macos = optional_platform(*value, "macos");
    if (!macos) return err(macos.error());
    auto windows = optional_platform(*value, "windows");
    if (!windows) return err(windows.error());
    response.latest_version = std::move(*latest);
    response.min_supported_version = std::move(*minimum);
    response.release_notes = std::move(*notes);
    response.macos = std::move(*macos);
    response.windows = std::move(*windows);
    return response;
}

void to_json(OrderedJson& out, const UpdateInfo& info) {
    auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? OrderedJson(*text) : OrderedJson(nullptr);
    };
    // out is reset to an empty object first, so anything it held before is discarded.
    out = OrderedJson::object();
    out["currentVersion"] = info.current_version;
    out["latestVersion"] = info.latest_version;
    out["minSupportedVersion"] = info.min_supported_version;
    out["updateAvailable"] = info.update_available;
    out["forceUpdate"] = info.force_update;
    out["downloadUrl"] = text_or_null(info.download_url);
    out["sha256"] = text_or_null(info.sha256);
    out["releaseNotes"] = text_or_null(info.release_notes);
}

// Example: "v1.2.0" against "1.10.0" parses to 1.2.0 and 1.10.0 and compares negative by version
// precedence, not by text order; equal versions give zero.
Result<int> compare_versions(std::string_view a, std::string_view b) {
    auto first = parse_for_compare(a);
    if (!first) return err(first.error());
    auto second = parse_for_compare(b);
    if (!second) return err(second.error());
    return compare_precedence(*first, *second);
}

Result<UpdateInfo> check(const Environment& env) {
    FetchOptions options;
    options.total_timeout = kCheckTimeout;
    options.follow_redirects = false;
    FetchedText answer =
        fetch_text(env.service_base_url + "/api/desktop/version", options, kAnswerMaxBytes);
    // For Read and TooLarge a non-2xx status is reported ahead of the body problem, so a 404 whose
    // page is too large reads as "returned HTTP 404".
    switch (answer.failure) {
        case FetchFailure::None:
            break;
        case FetchFailure::Client:
            return err("update client failed: " + answer.error);
        case FetchFailure::Read:
            // The status still decides first; a failed body is an invalid answer.
            if (answer.status < 200 || answer.status > 299)
                return err("update check returned HTTP " + std::to_string(answer.status));
            return err("invalid update response: " + answer.error);
        case FetchFailure::TooLarge:
            if (answer.status < 200 || answer.status > 299)
                return err("update check returned HTTP " + std::to_string(answer.status));
            // The wording matches kAnswerMaxBytes, 1024 × 1024 bytes; the two must change
            // together.
            return err("update check failed: the answer is larger than 1 MiB");
        default:
            return err("update check failed: " + answer.error);
    }
    // Reached only with FetchFailure::None; a completed fetch must still carry a status from 200
    // to 299, and anything else, such as 304, is refused.
    if (answer.status < 200 || answer.status > 299)
        return err("update check returned HTTP " + std::to_string(answer.status));

    auto response = read_version_response(answer.body);
    if (!response) return err("invalid update response: " + response.error());

    // The running version is parsed by the same strict rules, so a build whose own version does
    // not parse fails every check with that parse error.
    const std::string running(APP_VERSION);
    auto below_minimum = compare_versions(running, response->min_supported_version);
    if (!below_minimum) return err(below_minimum.error());
    auto below_latest = compare_versions(running, response->latest_version);
    if (!below_latest) return err(below_latest.error());

    UpdateInfo info;
    info.current_version = running;
    info.latest_version = response->latest_version;
    info.min_supported_version = response->min_supported_version;
    // Example: running 1.2.0, latest 1.3.0, minimum 1.1.0 gives update_available true and
    // force_update false; running 1.0.0 would set both.
    info.update_available = *below_latest < 0;
    info.force_update = *below_minimum < 0;
    // Only the macos entry feeds download_url and sha256; without it both stay empty and
    // install_cached later refuses with "no installer is available".
    if (response->macos) {
        info.download_url = response->macos->url;
        info.sha256 = response->macos->sha256;
    }
    info.release_notes = response->release_notes;

    // The slot is written only after every step above succeeded, so a failed check leaves the
    // previous result in place.
    LastUpdate& slot = last_update_slot();
    {
        std::lock_guard lock(slot.mutex);
        slot.value = info;
    }
    return info;
}

std::optional<UpdateInfo> last_update() {
    LastUpdate& slot = last_update_slot();
    // Takes the same lock as check, so it never sees an UpdateInfo that is only partly assigned.
    std::lock_guard lock(slot.mutex);
    return slot.value;
}

}  // namespace kelvara::update
