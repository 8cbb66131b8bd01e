/*
 * Finds node and npm on the augmented PATH, reads versions by running programs with "--version",
 * and judges whether the Node.js found is enough: at least 20.0.0 for ensure_node, or inside a
 * package's declared range for ensure_node_range. When it is not, installs run under one
 * process-wide lock, Homebrew's upgrade and then its install first, the official package only
 * after that. Every install route is followed by a fresh lookup and probe, because an installer
 * that exits with success does not by itself put a usable node on PATH.
 */
#include "installer/node_runtime.hpp"

#include <chrono>
#include <functional>
#include <mutex>

#include "installer/node_package.hpp"
#include "installer/run_command.hpp"
#include "lib/json.hpp"
#include "lib/utf8.hpp"
#include "platform/path_augment.hpp"
#include "platform/path_lookup.hpp"
#include "platform/process.hpp"
#include "platform/shell_quote.hpp"
#include "update/semantic_version.hpp"

namespace kelvara::installer {
namespace {

// A version probe normally answers at once; one that hangs must not hold
// the window's main thread for long.
constexpr std::chrono::seconds kVersionProbeTimeout{30};
// Each Homebrew command may run for up to fifteen minutes.
constexpr std::chrono::seconds kBrewTimeout{900};
// Reading a package's metadata from the registry.
constexpr std::chrono::seconds kNpmViewTimeout{120};
// The answer when an install reported success but the repeated lookup still finds no node that is
// enough.
constexpr std::string_view kNotVisibleYet =
    "Node.js was installed but is not visible yet. Restart ZAVO Desktop and retry.";

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Letters, dots and hyphens are version characters, so a pre-release such as "20.0.0-rc.1" is kept
// whole.
bool is_version_char(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '-';
}

// The version inside the first token that looks like one.
std::optional<std::string> version_in(std::string_view text) {
    // A token counts once its leading "v"s are followed by a digit, so "v20.11.1" gives "20.11.1"
    // while "node" or a bare "v" is skipped; only trailing punctuation such as "," or ")" is then
    // trimmed, since the first character is already a digit.
    for (std::string_view token : split_unicode(text)) {
        std::size_t first = token.find_first_not_of('v');
        if (first == std::string_view::npos || !is_ascii_digit(token[first])) continue;
        std::string_view version = token.substr(first);
        while (!version.empty() && !is_version_char(version.front())) version.remove_prefix(1);
        while (!version.empty() && !is_version_char(version.back())) version.remove_suffix(1);
        return std::string(version);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> lookup(const Environment& env, std::string_view program) {
    // PATH is augmented before every search, so each lookup, including those repeated after an
    // install, reads the augmented value.
    augment_path(env);
    return find_on_path(*env.vars, program);
}

std::mutex& install_mutex() {
    // Allocated on first use and never deleted, so it is never destroyed during static teardown;
    // install_node and ensure_node_range share it.
    static auto* mutex = new std::mutex();
    return *mutex;
}

// Homebrew's upgrade of node, then its install, until the node found is
// enough; false when Homebrew is missing or brings nothing that is.
bool homebrew_brings(const Environment& env,
                     const std::function<bool(const std::optional<std::string>&)>& enough) {
    // Without brew on PATH nothing is run.
    if (!lookup(env, "brew")) return false;
    (void)run_command(env, "brew upgrade node", kBrewTimeout);
    // The upgrade's own result is ignored; only the node found afterwards decides.
    if (enough(node_and_npm(env).node_version)) return true;
    // The install runs only when the upgrade left no node that is enough; if it fails, no further
    // probe is made.
    return run_command(env, "brew install node", kBrewTimeout).ok() &&
           enough(node_and_npm(env).node_version);
}

}  // namespace

Result<ProcessOutput> run_version_probe(const Environment& env,
                                        const std::filesystem::path& program) {
    ProcessRequest request;
    request.program = program;
    request.args = {"--version"};
    request.env = env.vars->snapshot();
    request.timeout = kVersionProbeTimeout;
    return run_process(request);
}

std::optional<std::string> answered_version(const ProcessOutput& output) {
    if (!output.success()) return std::nullopt;
    // Standard output comes before standard error, so a program that prints its version only on
    // standard error still answers, and a version on standard output wins.
    return version_in(lossy_utf8(output.stdout_text) + lossy_utf8(output.stderr_text));
}

std::optional<std::string> command_version(const Environment& env,
                                           const std::filesystem::path& program) {
    auto output = run_version_probe(env, program);
    if (!output) return std::nullopt;
    return answered_version(*output);
}

bool node_ok(const std::optional<std::string>& version) {
    // No version becomes empty text, which fails to parse and gives false. "v20.11.1" parses as
    // 20.11.1, which is at least 20.0.0; "20.0.0-rc.1" ranks below 20.0.0 and so fails.
    std::string_view text = trim_unicode(version ? std::string_view(*version) : std::string_view());
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    auto parsed = update::parse_semantic_version(text);
    if (!parsed) return false;
    static const update::SemanticVersion minimum{20, 0, 0, {}, {}};
    return update::compare_precedence(*parsed, minimum) >= 0;
}

NodeAndNpm node_and_npm(const Environment& env) {
    NodeAndNpm found;
    found.node = lookup(env, "node");
    found.npm = lookup(env, "npm");
    // Only node is probed here; npm's version is read by runtime_status alone.
    if (found.node) found.node_version = command_version(env, *found.node);
    return found;
}

void to_json(OrderedJson& out, const RuntimeStatus& status) {
    out = OrderedJson::object();
    out["nodeVersion"] = status.node_version ? OrderedJson(*status.node_version) : nullptr;
    out["npmVersion"] = status.npm_version ? OrderedJson(*status.npm_version) : nullptr;
    out["ok"] = status.ok;
}

RuntimeStatus runtime_status(const Environment& env) {
    RuntimeStatus status;
    status.node_version = node_and_npm(env).node_version;
    if (auto npm = lookup(env, "npm")) status.npm_version = command_version(env, *npm);
    // ok needs npm to answer its probe as well as node being 20 or later.
    status.ok = status.npm_version.has_value() && node_ok(status.node_version);
    return status;
}

Result<std::filesystem::path> ensure_node(const Environment& env) {
    NodeAndNpm found = node_and_npm(env);
    // A Node.js that is already enough returns at once, without taking the install lock.
    if (found.node && found.npm && node_ok(found.node_version)) return *found.npm;
    if (Status installed = install_node(env); !installed) return err(installed.error());
    found = node_and_npm(env);
    // The node version is checked before npm's presence, so a missing node reports the version
    // error.
    if (!node_ok(found.node_version))
        return err("Node.js 20+ is still not available after installation");
    if (!found.npm) return err("npm was not found after installing Node.js");
    return *found.npm;
}

Status install_node(const Environment& env) {
    // Two installs at once would fetch and run two packages.
    std::lock_guard lock(install_mutex());
    if (homebrew_brings(env, node_ok)) return {};
    if (Status installed = install_official_node(env); !installed) return installed;
    // Success of the package installer is not trusted on its own; node is looked up and probed
    // again.
    if (node_ok(node_and_npm(env).node_version)) return {};
    return err(std::string(kNotVisibleYet));
}

std::optional<std::string> package_node_range(const Environment& env,
                                              const std::filesystem::path& npm,
                                              std::string_view package) {
    // Both npm's path and the package spec are shell-quoted because the line runs through bash;
    // "@latest" asks for the newest release's engines.node.
    std::string command = shell_quote(display_path(npm)) + " view --json " +
                          shell_quote(std::string(package) + "@latest") + " engines.node";
    auto answer = run_command(env, command, kNpmViewTimeout);
    if (!answer || answer->empty()) return std::nullopt;
    // Parsed with exceptions off, so malformed text gives a value that is not a string and
    // therefore none, as does a declared value that is an object or number.
    Json range = Json::parse(*answer, nullptr, false);
    if (!range.is_string()) return std::nullopt;
    return range.get<std::string>();
}

Result<std::filesystem::path> ensure_node_range(const Environment& env, const NodeRange& range,
                                                std::string_view range_text,
                                                std::string_view tool_name) {
    auto enough = [&](const std::optional<std::string>& version) {
        return version && range.satisfied_by(*version);
    };
    NodeAndNpm found = node_and_npm(env);
    if (found.npm && enough(found.node_version)) return *found.npm;
    {
        std::lock_guard lock(install_mutex());
        if (!homebrew_brings(env, enough)) {
            // The message probes again, so it names the version present after Homebrew's attempts.
            auto too_old = [&] {
                std::optional<std::string> version = node_and_npm(env).node_version;
                return err(
                    std::string(tool_name) + " needs Node.js " + std::string(range_text) +
                    ", but " +
                    (version ? "Node.js " + *version + " was found" : "no Node.js was found") +
                    ". Install a Node.js version that satisfies " + std::string(range_text) +
                    ", then retry.");
            };
            // The official package is tried only where it is installable and the newest LTS
            // satisfies the range: with ">=24" and an LTS of v22.11.0 the answer is too_old
            // instead of an install that would still fall short.
            if (!official_package_installable(env)) return too_old();
            auto lts = newest_node_lts(env);
            if (!lts) return err(lts.error());
            if (!range.satisfied_by(*lts)) return too_old();
            if (Status installed = install_node_release(env, *lts); !installed)
                return err(installed.error());
        }
    }
    // The final lookup runs after the lock is released.
    found = node_and_npm(env);
    if (!enough(found.node_version)) return err(std::string(kNotVisibleYet));
    if (!found.npm) return err("npm was not found after installing Node.js");
    return *found.npm;
}

}  // namespace kelvara::installer
