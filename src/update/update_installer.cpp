/*
 * Validates the installer address kept by the last update check, downloads it into a private
 * per-user folder, verifies its SHA-256 and hands it to the system opener. install_cached is the
 * entry: it reads last_update, checks the digest's form, runs allowed_installer_url, then holds a
 * process-wide mutex while download_and_open works. download_and_open passes download_to_file a
 * callback that creates the folder, checks its ownership and mode, empties it and creates the file
 * exclusively, so the file exists only if that callback ran. The hash download_to_file reports is
 * compared with the expected digest without ASCII case before the file is opened.
 */
#include "update/update_installer.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "platform/file_names.hpp"
#include "platform/opener.hpp"
#include "platform/user_dirs.hpp"
#include "update/download.hpp"
#include "update/sha256.hpp"
#include "update/update_check.hpp"

namespace kelvara::update {
namespace {

constexpr std::string_view kFolderName = "zavo-desktop-update";
// Used by installer_name when the URL's last segment turns into nothing usable; it has no ".", so
// ".dmg" is appended to it.
constexpr std::string_view kDefaultName = "zavo-desktop-installer";
// The "250 MB" of the wording is kInstallerMaxBytes, 250 × 1024 × 1024 = 262,144,000 bytes.
constexpr std::string_view kTooLarge = "installer is larger than the 250 MB limit";

// Changes only A to Z; every other byte, including non-ASCII, is kept, so host comparison ignores
// case for ASCII letters only.
std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
}

// curl_url can return null, which allowed_installer_url checks before use; the destructor frees
// the handle on every return path.
struct UrlHandle {
    CURLU* url = curl_url();
    ~UrlHandle() { curl_url_cleanup(url); }
};

// One part of a parsed URL as written; "" when the URL has none.
std::string url_part(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    // A missing part and any other lookup failure both give "", so callers cannot tell them apart;
    // the copy is made before curl_free releases curl's string.
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return "";
    std::string out(value);
    curl_free(value);
    return out;
}

// Exactly 64 characters, each a hex digit in either case; a 63-character text or one containing
// 'g' is refused before any download starts.
bool is_hex_digest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// Removes every entry of the folder that can be removed as a file;
// sub-folders and failures are left alone.
void empty_folder(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    // Each unlinkat resolves its name relative to this open directory's descriptor, not by
    // rebuilding the path.
    int fd = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

// Step by step until the installer file exists: the update folder, made ours
// and private, emptied, and the new file in it.
Result<int> create_installer_file(const std::filesystem::path& folder,
                                  const std::filesystem::path& file) {
    // The order matters: create, force mode 0700, confirm it is our own with no group or other
    // bits (mask 077), and only then empty it and create the file, so nothing is removed from or
    // written into a folder that failed the check.
    if (int error = create_dir_all(folder); error != 0)
        return err("create update dir failed: " + os_error(error));
    ::chmod(folder.c_str(), 0700);  // a failure shows in the check below
    if (Status own = check_own_directory(folder, 077); !own)
        return err("create update dir failed: " + own.error());
    empty_folder(folder);
    // O_EXCL with O_NOFOLLOW refuses any existing entry or symbolic link at the name, so a
    // leftover that empty_folder could not remove makes the create fail instead of being reused;
    // mode 0600 keeps the file private.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return err("create installer file failed: " + os_error(errno));
    return fd;
}

std::mutex& install_mutex() {
    // Allocated once and never freed; this single lock serialises every install in the process.
    static auto* mutex = new std::mutex();
    return *mutex;
}

}  // namespace

Result<InstallerUrl> allowed_installer_url(const std::string& url, std::string_view service_host) {
    UrlHandle parsed;
    if (!parsed.url) return err("invalid installer URL: out of memory");
    // CURLU_NON_SUPPORT_SCHEME lets any scheme parse, so a non-https address reaches the explicit
    // scheme check and gets that message instead of a parse error.
    CURLUcode rc = curl_url_set(parsed.url, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return err(std::string("invalid installer URL: ") + curl_url_strerror(rc));
    if (ascii_lower(url_part(parsed.url, CURLUPART_SCHEME)) != "https")
        return err("installer URL must use https");
    // text keeps the address exactly as received, and that is what gets downloaded; host and path
    // come from the parser.
    InstallerUrl out{url, url_part(parsed.url, CURLUPART_HOST),
                     url_part(parsed.url, CURLUPART_PATH)};
    std::string host = ascii_lower(out.host);
    std::string allowed = ascii_lower(std::string(service_host));
    // Example: service_host "Example.test" allows "example.test" and "download.example.test" but
    // refuses "cdn.example.test" and "evilexample.test"; an empty host is refused even when
    // service_host is empty.
    if (host.empty() || (host != allowed && host != "download." + allowed))
        return err("installer URL is not on an allowed ZAVO host");
    return out;
}

std::string installer_name(const InstallerUrl& url) {
    std::string_view path = url.path;
    std::size_t slash = path.rfind('/');
    // Example: path "/files/App Setup.dmg" takes "App Setup.dmg" and sanitises to "App_Setup.dmg";
    // a path ending in "/" gives an empty segment and so the default name plus ".dmg".
    std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string name = replace_unsafe_characters(segment, ".-_");
    if (name.empty() || name == "." || name == "..") name = std::string(kDefaultName);
    if (name.find('.') == std::string::npos) name += ".dmg";
    return name;
}

std::filesystem::path update_folder(const Environment& env) {
    return user_temp_dir(*env.vars) / kFolderName;
}

Result<std::string> download_and_open(const Environment& env, const std::string& url,
                                      const std::string& file_name, const std::string& sha256,
                                      std::uint64_t max_bytes) {
    std::filesystem::path folder = update_folder(env);
    std::filesystem::path file = folder / file_name;
    // Set inside the callback, so the TooLarge branch deletes the file only when this call created
    // it.
    bool created = false;

    FetchOptions options;
    options.connect_timeout = std::chrono::seconds(15);
    options.read_timeout = std::chrono::seconds(300);
    options.follow_redirects = false;
    FileDownload download = download_to_file(url, options, max_bytes, [&]() -> Result<int> {
        auto fd = create_installer_file(folder, file);
        created = fd.ok();
        return fd;
    });

    switch (download.failure) {
        case FetchFailure::None:
            break;
        case FetchFailure::Client:
            return err("update download client failed: " + download.error);
        case FetchFailure::Send:
            return err("installer download failed: " + download.error);
        case FetchFailure::Status:
            return err("installer download returned HTTP " + std::to_string(download.status));
        case FetchFailure::TooLarge:
            if (created) ::unlink(file.c_str());
            return err(std::string(kTooLarge));
        case FetchFailure::Open:
            return err(download.error);
        case FetchFailure::Write:
            return err("write installer failed: " + download.error);
        case FetchFailure::Read:
            if (download.status < 200 || download.status > 299)
                return err("installer download returned HTTP " + std::to_string(download.status));
            return err("read installer failed: " + download.error);
        case FetchFailure::Flush:
            return err("flush installer failed: " + download.error);
    }

    // download.sha256 is the digest download_to_file reports for the download; on a mismatch the
    // file is deleted before returning, so a wrong installer is never opened.
    if (!equal_ignoring_ascii_case(download.sha256, sha256)) {
        ::unlink(file.c_str());
        return err("installer SHA-256 does not match");
    }
    // Only a file whose digest matched reaches the opener; its path is the success value.
    if (Status opened = open_with_default_app(env, file.string()); !opened)
        return err("could not open installer: " + opened.error());
    return file.string();
}

Result<std::string> install_cached(const Environment& env) {
    std::optional<UpdateInfo> last = last_update();
    if (!last) return err("run an update check before installing");
    if (!last->download_url) return err("no installer is available for this platform");
    // The digest's form is checked before any network access, so a malformed value costs no
    // download.
    if (!last->sha256 || !is_hex_digest(*last->sha256))
        return err("installer SHA-256 is missing or invalid");
    auto url = allowed_installer_url(*last->download_url, env.service_host);
    if (!url) return err(url.error());

    // Two installs at once would empty the folder under each other's file.
    std::lock_guard lock(install_mutex());
    // max_bytes is left at its default, kInstallerMaxBytes.
    return download_and_open(env, url->text, installer_name(*url), *last->sha256);
}

}  // namespace kelvara::update
