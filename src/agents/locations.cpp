/*
 * Computes each agent's configuration path from an Environment: its home directory, platform and
 * variables. Shared helpers turn an empty home into an error and join a name onto a result while
 * passing any error along. They also prefer a relocating variable over a default folder below
 * home. Each agent's function combines these helpers; only the opencode and Oh My Pi functions
 * test for files on disk. Oh My Pi has the most rules, reading PI_CONFIG_DIR, OMP_PROFILE,
 * PI_PROFILE and PI_CODING_AGENT_DIR in a fixed order.
 */
#include "agents/locations.hpp"

#include <optional>
#include <string>

#include "lib/file_io.hpp"
#include "lib/utf8.hpp"

namespace kelvara::agents {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoHome = "cannot resolve home directory";
constexpr const char* kNoAppData = "cannot resolve the application data directory";
constexpr const char* kRelativeAgentDir = "PI_CODING_AGENT_DIR must be an absolute directory";

// A relocating variable: set and not empty.
std::optional<std::string> relocation(const Environment& env, const char* name) {
    return env.vars->get_nonempty(name);
}

// A variable that counts only when its value is valid Unicode.
std::optional<std::string> unicode_var(const Environment& env, const char* name) {
    auto value = env.vars->get(name);
    // A value that is present but not valid UTF-8 is answered as absent, so callers fall back as
    // if the variable were unset.
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

PathResult home(const Environment& env, const char* error) {
    // An empty home is the only failure; the caller chooses the error text, so an agent can name
    // its own directory.
    if (env.home.empty()) return err(error);
    return env.home;
}

PathResult app_support(const Environment& env) {
    if (env.home.empty()) return err(kNoAppData);
    // The platform derives the application-support folder from the home directory.
    return env.platform->app_support_dir(env.home);
}

// The path joined with a name, or the error it carries.
PathResult join(PathResult path, const fs::path& name) {
    // An error passes through unchanged, so a chain of joins reports the first failure.
    if (!path) return path;
    return *path / name;
}

// The value of a relocating variable, else `below_home` in the home directory.
PathResult relocated(const Environment& env, const char* var, const char* below_home,
                     const char* no_home_error = kNoHome) {
    // The variable's value is the whole directory; below_home is not appended to it.
    if (auto dir = relocation(env, var)) return fs::path(*dir);
    return join(home(env, no_home_error), below_home);
}

}  // namespace

namespace claude_code {

PathResult config_dir(const Environment& env) {
    return relocated(env, "CLAUDE_CONFIG_DIR", ".claude");
}

PathResult claude_json_path(const Environment& env) {
    // Unlike config_dir, the variable moves the file inside itself: CLAUDE_CONFIG_DIR=/x gives
    // /x/.claude.json, while the default ~/.claude.json lies beside ~/.claude, not in it.
    if (auto dir = relocation(env, "CLAUDE_CONFIG_DIR")) return fs::path(*dir) / ".claude.json";
    return join(home(env, kNoHome), ".claude.json");
}

}  // namespace claude_code

namespace claude_desktop {

PathResult user_data_dir(const Environment& env) {
    // When the variable is set, app_support is never consulted, so the path resolves even with an
    // empty home.
    if (auto dir = relocation(env, "CLAUDE_USER_DATA_DIR")) return fs::path(*dir);
    return join(app_support(env), "Claude");
}

PathResult third_party_dir(const Environment& env) {
    return join(app_support(env), "Claude-3p");
}

PathResult library_dir(const Environment& env) {
    return join(third_party_dir(env), "configLibrary");
}

PathResult profile_path(const Environment& env) {
    return join(library_dir(env), std::string(kProfileId) + ".json");
}

PathResult meta_path(const Environment& env) {
    return join(library_dir(env), "_meta.json");
}

}  // namespace claude_desktop

namespace codex {

PathResult codex_dir(const Environment& env) {
    return relocated(env, "CODEX_HOME", ".codex");
}

}  // namespace codex

namespace gemini_cli {

PathResult gemini_dir(const Environment& env) {
    return join(home(env, kNoHome), ".gemini");
}

}  // namespace gemini_cli

namespace grok_build {

PathResult config_path(const Environment& env) {
    // Only the no-home error text differs from the shared default.
    return join(relocated(env, "GROK_HOME", ".grok", "cannot resolve the Grok config directory"),
                "config.toml");
}

}  // namespace grok_build

namespace hermes {

PathResult config_path(const Environment& env) {
    return join(relocated(env, "HERMES_HOME", ".hermes"), "config.yaml");
}

}  // namespace hermes

namespace kimi {

PathResult config_path(const Environment& env) {
    return join(relocated(env, "KIMI_CODE_HOME", ".kimi-code",
                          "cannot resolve the Kimi Code config directory"),
                "config.toml");
}

}  // namespace kimi

namespace minimax {

PathResult config_dir(const Environment& env) {
    if (auto dir = relocation(env, "MINIMAX_DATA_DIR")) return fs::path(*dir);
    // relocated supplies the later fallbacks: MAVIS_DATA_DIR, then ~/.minimax.
    return relocated(env, "MAVIS_DATA_DIR", ".minimax");
}

}  // namespace minimax

namespace oh_my_pi {

bool valid_profile_name(std::string_view name) {
    // For example, dev-1 passes, while Dev, .x, a. and any 65-byte name fail.
    if (name.empty() || name.size() > 64) return false;
    auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lower_or_digit(name.front())) return false;
    for (char c : name)
        if (!lower_or_digit(c) && c != '-' && c != '.' && c != '_') return false;
    // Every character has passed the loop by this point, so only a trailing dot is left to refuse.
    return name.back() != '.';
}

PathResult agent_dir(const Environment& env) {
    // Home is required even when variables are set, because PI_CONFIG_DIR is joined below it.
    auto h = home(env, kNoHome);
    if (!h) return h;

    // Every Oh My Pi folder lies below the home directory, however
    // PI_CONFIG_DIR is spelled.
    fs::path base = *h / ".omp";
    if (auto config_dir = unicode_var(env, "PI_CONFIG_DIR");
        config_dir && !trim_unicode(*config_dir).empty()) {
        std::string_view rest = *config_dir;
        // Leading slashes and backslashes are dropped so the value joins below home instead of
        // replacing it: /cfg and \cfg both give home/cfg.
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
            rest.remove_prefix(1);
        base = *h / fs::path(rest);
    }

    // A set OMP_PROFILE wins even when blank: PI_PROFILE is then not read.
    std::optional<std::string> profile = unicode_var(env, "OMP_PROFILE");
    if (!profile) profile = unicode_var(env, "PI_PROFILE");
    // The name is trimmed before it is tested, so " work " selects the profile work.
    std::string name = profile ? std::string(trim_unicode(*profile)) : std::string();
    // An empty name or "default" falls through to the paths used without a profile.
    if (!name.empty() && name != "default") {
        if (!valid_profile_name(name)) return err("invalid Oh My Pi profile: " + name);
        // For example, profile work gives base/profiles/work/agent; PI_CODING_AGENT_DIR is not
        // read in this case.
        return base / "profiles" / name / "agent";
    }

    if (auto dir = relocation(env, "PI_CODING_AGENT_DIR")) {
        // A relative value is an error, not a fallback to base/agent.
        if (!fs::path(*dir).is_absolute()) return err(kRelativeAgentDir);
        return fs::path(*dir);
    }
    return base / "agent";
}

fs::path yml_or_yaml(const fs::path& dir, std::string_view stem) {
    fs::path yml = dir / (std::string(stem) + ".yml");
    if (exists_following_links(yml)) return yml;
    fs::path yaml = dir / (std::string(stem) + ".yaml");
    if (exists_following_links(yaml)) return yaml;
    // When neither file exists the .yml spelling is answered, so a new file gets that name.
    return yml;
}

PathResult models_path(const Environment& env) {
    auto dir = agent_dir(env);
    if (!dir) return dir;
    return yml_or_yaml(*dir, "models");
}

}  // namespace oh_my_pi

namespace openclaw {

PathResult config_path(const Environment& env) {
    return join(home(env, kNoHome), fs::path(".openclaw") / "openclaw.json");
}

}  // namespace openclaw

namespace opencode {

PathResult config_path(const Environment& env) {
    auto dir = join(home(env, kNoHome), fs::path(".config") / "opencode");
    if (!dir) return dir;
    // opencode.jsonc is chosen only when it exists; otherwise opencode.json is answered whether or
    // not it exists.
    if (fs::path jsonc = *dir / "opencode.jsonc"; exists_following_links(jsonc)) return jsonc;
    return *dir / "opencode.json";
}

}  // namespace opencode

namespace pi {

PathResult agent_dir(const Environment& env) {
    if (auto dir = relocation(env, "PI_CODING_AGENT_DIR")) {
        // Unlike Oh My Pi, neither a profile nor PI_CONFIG_DIR is read here; only the variable or
        // ~/.pi/agent applies.
        if (!fs::path(*dir).is_absolute()) return err(kRelativeAgentDir);
        return fs::path(*dir);
    }
    return join(home(env, kNoHome), fs::path(".pi") / "agent");
}

}  // namespace pi

namespace codebuddy {

PathResult dir(const Environment& env) {
    return relocated(env, "CODEBUDDY_CONFIG_DIR", ".codebuddy");
}

}  // namespace codebuddy

}  // namespace kelvara::agents
