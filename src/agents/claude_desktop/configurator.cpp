#include "agents/claude_desktop/configurator.hpp"

#include <chrono>
#include <exception>
#include <vector>

#include "agents/config_run.hpp"
#include "agents/locations.hpp"
#include "agents/programs.hpp"
#include "backup/commit.hpp"
#include "formats/json_file.hpp"
#include "platform/app_finder.hpp"
#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/utf8.hpp"
#include "platform/process.hpp"

namespace kelvara::agents::claude_desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view AGENT_ID = "claude-desktop";
constexpr std::string_view MESSAGE =
    "ZAVO Desktop must stay running while Claude Desktop uses the local gateway. Quit and reopen "
    "Claude Desktop.";
constexpr std::string_view LIBRARY_ENTRY_NAME = "Kelvara";
constexpr const char* CONFIG_FILE = "claude_desktop_config.json";

// The first version whose minor supports gateway profiles, 1.2581.
constexpr unsigned long long GATEWAY_PROFILE_MAJOR = 1;
constexpr unsigned long long GATEWAY_PROFILE_MINOR = 2581;

// PlistBuddy answers at once; a tool that hangs must not hold the
// configuration up, and is then treated like one that failed.
constexpr std::chrono::seconds VERSION_TIMEOUT{15};

// An unsigned decimal number: an optional "+", then one or more digits, and
// nothing else. None when it is not one or does not fit.
std::optional<unsigned long long> read_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (~0ULL - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// deploymentMode "3p" in one of the two claude_desktop_config.json files.
Result<std::string> third_party_mode(ConfigureRun& run, const fs::path& path) {
    if (Status saved = run.backup(path); !saved) return err(saved.error());
    Result<Json> config = read_object(path);
    if (!config) return err(config.error());
    (*config)["deploymentMode"] = "3p";
    return json_bytes(*config);
}

Json gateway_profile(std::span<const std::string> models, std::uint16_t port,
                     std::string_view gateway_token) {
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
Result<std::string> applied_index(ConfigureRun& run, const fs::path& path) {
    if (Status saved = run.backup(path); !saved) return err(saved.error());
    Result<Json> index = read_object(path);
    if (!index) return err(index.error());
    auto entries = index->find("entries");
    if (entries == index->end()) entries = index->emplace("entries", Json::array()).first;
    if (!entries->is_array())
        return err("Claude configLibrary _meta.json entries must be an array");
    Json kept = Json::array();
    for (Json& entry : *entries) {
        bool ours = entry.is_object() && entry.contains("id") && entry["id"].is_string() &&
                    entry["id"].get_ref<const std::string&>() == kProfileId;
        if (!ours) kept.push_back(std::move(entry));
    }
    kept.push_back({{"id", std::string(kProfileId)}, {"name", std::string(LIBRARY_ENTRY_NAME)}});
    *entries = std::move(kept);
    (*index)["appliedId"] = std::string(kProfileId);
    return json_bytes(*index);
}

Result<ConfigureResult> configure_files(const Environment& env, std::span<const std::string> models,
                                        std::uint16_t port, std::string_view gateway_token) {
    if (auto version = installed_app_version(env);
        version && too_old_for_gateway_profiles(*version))
        return err("Claude Desktop " + *version +
                   " is too old for gateway profiles; update it first");

    PathResult user_dir = user_data_dir(env);
    if (!user_dir) return err(user_dir.error());
    PathResult third_party = third_party_dir(env);
    if (!third_party) return err(third_party.error());
    if (!mac_app_target(env, kClaudeAppBundle, kClaudeAppBundleId))
        return err("Claude Desktop is not installed; install it first");

    ConfigureRun run(env, AGENT_ID);
    std::vector<backup::FileWrite> writes;
    for (const fs::path& path : {*user_dir / CONFIG_FILE, *third_party / CONFIG_FILE}) {
        Result<std::string> bytes = third_party_mode(run, path);
        if (!bytes) return err(bytes.error());
        writes.push_back({path, std::move(*bytes)});
    }

    PathResult library = library_dir(env);
    if (!library) return err(library.error());
    if (int error = create_dir_all(*library))
        return err("create Claude profile dir failed: " + os_error(error));

    PathResult profile = profile_path(env);
    if (!profile) return err(profile.error());
    if (Status saved = run.backup(*profile); !saved) return err(saved.error());
    Result<std::string> profile_bytes = json_bytes(gateway_profile(models, port, gateway_token));
    if (!profile_bytes) return err(profile_bytes.error());
    writes.push_back({*profile, std::move(*profile_bytes)});

    PathResult meta = meta_path(env);
    if (!meta) return err(meta.error());
    Result<std::string> meta_bytes = applied_index(run, *meta);
    if (!meta_bytes) return err(meta_bytes.error());
    writes.push_back({*meta, std::move(*meta_bytes)});

    if (Status written = backup::commit_all(writes); !written) return err(written.error());
    return run.result(std::string(MESSAGE));
}

}  // namespace

bool too_old_for_gateway_profiles(std::string_view version) {
    std::size_t first_dot = version.find('.');
    unsigned long long major = read_unsigned(version.substr(0, first_dot)).value_or(0);
    if (major != GATEWAY_PROFILE_MAJOR) return false;
    if (first_dot == std::string_view::npos) return true;
    std::string_view rest = version.substr(first_dot + 1);
    std::optional<unsigned long long> minor = read_unsigned(rest.substr(0, rest.find('.')));
    return !minor || *minor < GATEWAY_PROFILE_MINOR;
}

std::optional<std::string> installed_app_version(const Environment& env) {
    ProcessRequest request;
    request.program = env.platform->system_path("/usr/libexec/PlistBuddy");
    request.args = {
        "-c", "Print :CFBundleShortVersionString",
        env.platform->system_path("/Applications/Claude.app/Contents/Info.plist").string()};
    request.env = env.vars->snapshot();
    request.timeout = VERSION_TIMEOUT;
    Result<ProcessOutput> output = run_process(request);
    if (!output || !output->success()) return std::nullopt;
    return std::string(trim_unicode(lossy_utf8(output->stdout_text)));
}

Result<Json> read_object(const fs::path& path) {
    auto text = ConfigureRun::read_existing(path);
    if (!text) return err(text.error());
    return formats::parse_json_object(*text, path);
}

Result<std::string> json_bytes(const Json& value) {
    return formats::render_json(value);
}

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models, std::uint16_t port,
                                         std::string_view gateway_token) {
    try {
        return configure_files(env, models, port, gateway_token);
    } catch (const std::exception& e) {
        return err(e.what());
    }
}

}  // namespace kelvara::agents::claude_desktop
