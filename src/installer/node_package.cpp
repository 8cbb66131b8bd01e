/*
 * Installs Node.js from the release site at env.node_dist_url. index.json names the first
 * acceptable LTS version, node-{version}.pkg is downloaded into a new private folder under a byte
 * cap, and its SHA-256 is checked against that release's SHASUMS256.txt. The platform's install
 * script is then run on the package. install_official_node asks the platform for a script before
 * any network request, and each step returns the first error it meets.
 */
#include "installer/node_package.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>

#include "installer/run_command.hpp"
#include "lib/json.hpp"
#include "lib/os_error.hpp"
#include "lib/utf8.hpp"
#include "platform/user_dirs.hpp"
#include "update/download.hpp"
#include "update/sha256.hpp"

namespace kelvara::installer {
namespace {

using update::FetchFailure;

// Shared by every way of not finding a usable LTS: an index that is not an array, no LTS entry, or
// an LTS entry whose version is not plain.
constexpr std::string_view kNoLts = "could not find a Node.js LTS release";
constexpr std::chrono::seconds kPackageInstallTimeout{1200};

// Where the package was put, and its digest.
struct DownloadedPackage {
    std::filesystem::path path;
    std::string sha256;
};

// The fetch gets 15 seconds in all. Client and Read failures get their own messages, and any other
// failure kind gets the generic query message; a fetched body goes to lts_version_in.
Result<std::string> latest_node_lts(const Environment& env) {
    update::FetchOptions options;
    options.total_timeout = std::chrono::seconds(15);
    options.follow_redirects = true;
    auto index = update::fetch_text(env.node_dist_url + "/index.json", options);
    switch (index.failure) {
        case FetchFailure::None:
            break;
        case FetchFailure::Client:
            return err("Node.js version client failed: " + index.error);
        case FetchFailure::Read:
            return err("invalid Node.js release response: " + index.error);
        default:
            return err("could not query Node.js releases: " + index.error);
    }
    return lts_version_in(index.body);
}

// A new private folder in the user's temporary directory for the package.
Result<std::filesystem::path> make_private_folder(const Environment& env) {
    // mkdtemp fills in the six X's of this string in place and makes the folder 0700, so each call
    // gets a new folder private to the user.
    std::string pattern = (user_temp_dir(*env.vars) / "zavo-node-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return err(os_error(errno));
    return std::filesystem::path(pattern);
}

Result<DownloadedPackage> download_node_installer(const Environment& env,
                                                  const std::string& version,
                                                  const std::string& file) {
    auto folder = make_private_folder(env);
    if (!folder) return err("write Node.js installer failed: " + folder.error());
    std::filesystem::path path = *folder / file;
    // Set only once the exclusive, no-follow open succeeds, so the failure path unlinks only a
    // file this call made. It never unlinks anything, a link included, that already had the name.
    bool created = false;

    update::FetchOptions options;
    options.connect_timeout = std::chrono::seconds(15);
    options.read_timeout = std::chrono::seconds(300);
    options.follow_redirects = true;
    auto download = update::download_to_file(
        env.node_dist_url + "/" + version + "/" + file, options, kNodePackageMaxBytes,
        [&]() -> Result<int> {
            int fd =
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) return err(os_error(errno));
            created = true;
            return fd;
        });
    if (download.failure == FetchFailure::None) return DownloadedPackage{path, download.sha256};

    // Nothing of a failed download is kept.
    if (created) ::unlink(path.c_str());
    switch (download.failure) {
        case FetchFailure::Client:
            return err("Node.js download client failed: " + download.error);
        case FetchFailure::Send:
            return err("Node.js installer download failed: " + download.error);
        case FetchFailure::Status:
            return err("Node.js installer download returned HTTP " +
                       std::to_string(download.status));
        case FetchFailure::TooLarge:
            return err("Node.js installer is unexpectedly large");
        case FetchFailure::Read:
            // A read failure with a status outside 200..299, say 404, is reported as that HTTP
            // status rather than as a read error.
            if (download.status < 200 || download.status > 299)
                return err("Node.js installer download returned HTTP " +
                           std::to_string(download.status));
            return err("read Node.js installer failed: " + download.error);
        default:
            return err("write Node.js installer failed: " + download.error);
    }
}

// The checksum list gets 20 seconds in all. The digest returned with the download must equal,
// ignoring letter case, the one listed for this file name.
Status verify_node_installer(const Environment& env, const std::string& version,
                             const std::string& file, const DownloadedPackage& package) {
    update::FetchOptions options;
    options.total_timeout = std::chrono::seconds(20);
    options.follow_redirects = true;
    auto list = update::fetch_text(env.node_dist_url + "/" + version + "/SHASUMS256.txt", options);
    switch (list.failure) {
        case FetchFailure::None:
            break;
        case FetchFailure::Client:
            return err("Node.js checksum client failed: " + list.error);
        case FetchFailure::Read:
            return err("could not read Node.js checksums: " + list.error);
        default:
            return err("could not fetch Node.js checksums: " + list.error);
    }
    auto expected = listed_checksum(list.body, file);
    if (!expected) return err(expected.error());
    if (!update::equal_ignoring_ascii_case(package.sha256, *expected)) {
        ::unlink(package.path.c_str());
        return err("Node.js installer SHA-256 does not match");
    }
    return {};
}

}  // namespace

Result<std::string> lts_version_in(std::string_view index_body) {
    // Passing false as the third argument makes a parse error yield a discarded value instead of
    // throwing. The second parse below throws only to get the parser's message.
    Json index = Json::parse(index_body, nullptr, false);
    if (index.is_discarded()) {
        // The parser's own description, without letting its exception out.
        try {
            (void)Json::parse(index_body);
        } catch (const Json::exception& e) {
            return err(std::string("invalid Node.js release response: ") + e.what());
        }
        return err("invalid Node.js release response: not JSON");
    }
    if (!index.is_array()) return err(std::string(kNoLts));
    for (const Json& release : index) {
        if (!release.is_object()) continue;
        auto lts = release.find("lts");
        // An entry counts as LTS when it has an lts field that is neither null nor false; the
        // first such object in the array is the one taken.
        if (lts == release.end() || lts->is_null() || (lts->is_boolean() && !lts->get<bool>()))
            continue;
        auto version = release.find("version");
        if (version == release.end() || !version->is_string()) continue;
        // The version becomes part of a file name, an address and a command.
        static const std::regex plain(R"(^v[0-9]+\.[0-9]+\.[0-9]+$)");
        std::string text = version->get<std::string>();
        // A chosen entry whose version fails the pattern ends the search with an error rather than
        // moving on. For example, "v20.11.1" passes, while "v20.11" or "20.11.1" does not.
        if (!std::regex_match(text, plain)) return err(std::string(kNoLts));
        return text;
    }
    return err(std::string(kNoLts));
}

Result<std::string> listed_checksum(std::string_view checksums, std::string_view file) {
    std::size_t start = 0;
    // Walks the list line by line. The "<=" lets a last line without a newline be read, and a
    // trailing '\r' is dropped so that CRLF lists match too.
    while (start <= checksums.size()) {
        std::size_t end = checksums.find('\n', start);
        std::string_view line = checksums.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto tokens = split_unicode(line);
        // A line matches when its second token is exactly the file name and its first is 64
        // characters long, as in "<64-character digest>  node-v20.11.1.pkg". The first match wins.
        if (tokens.size() >= 2 && tokens[1] == file && tokens[0].size() == 64)
            return std::string(tokens[0]);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return err("Node.js checksum is missing");
}

Result<std::string> newest_node_lts(const Environment& env) {
    return latest_node_lts(env);
}

bool official_package_installable(const Environment& env) {
    // The placeholder path only probes whether the platform has an install script at all; the
    // script returned is discarded.
    return env.platform->node_package_install_script("x").has_value();
}

Status install_official_node(const Environment& env) {
    // Ask before fetching anything: some platforms cannot install the package.
    if (!official_package_installable(env))
        return err(
            "Node.js 20 or later is required, and it cannot be installed automatically on this "
            "system. Install Node.js 20 or later with npm, then retry.");

    auto version = latest_node_lts(env);
    if (!version) return err(version.error());
    return install_node_release(env, *version);
}

Status install_node_release(const Environment& env, const std::string& version) {
    std::string file = "node-" + version + ".pkg";
    auto package = download_node_installer(env, version, file);
    if (!package) return err(package.error());
    if (Status verified = verify_node_installer(env, version, file, *package); !verified)
        return verified;
    // The script is built for the verified package's path and run with the 1200-second limit, and
    // its error is returned as is.
    auto script = env.platform->node_package_install_script(package->path.string());
    if (!script) return err("the Node.js package cannot be installed on this system");
    auto installed = run_command(env, *script, kPackageInstallTimeout);
    if (!installed) return err(installed.error());
    return {};
}

}  // namespace kelvara::installer
