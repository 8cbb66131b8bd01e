// The update installer: the address and checksum checks, the file name, and
// the download against the fake service (file, mode, digest, size limit,
// redirects, the opener).
#include "update/update_installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "update/sha256.hpp"
#include "update/update_check.hpp"
#include "update_fixture.hpp"

namespace kelvara::update {
namespace {

using test::Reply;

const std::string kHost = "kelvara.app";

TEST(AllowedInstallerUrl, OnlyHttpsOnTheServiceHostOrItsDownloadHost) {
    struct Row {
        const char* url;
        const char* error;  // "" when allowed
    };
    const Row rows[] = {
        {"https://kelvara.app/x.dmg", ""},
        {"https://download.kelvara.app/releases/x.dmg", ""},
        {"HTTPS://DOWNLOAD.KELVARA.APP/x.dmg", ""},
        {"https://kelvara.app:8443/x.dmg?a=1#f", ""},
        {"http://kelvara.app/x.dmg", "installer URL must use https"},
        {"ftp://kelvara.app/x.dmg", "installer URL must use https"},
        {"https://cdn.kelvara.app/x.dmg", "installer URL is not on an allowed ZAVO host"},
        {"https://kelvara.app.evil.test/x.dmg", "installer URL is not on an allowed ZAVO host"},
        {"https://evil.test/kelvara.app/x.dmg", "installer URL is not on an allowed ZAVO host"},
        {"https://kelvara.app@evil.test/x.dmg", "installer URL is not on an allowed ZAVO host"},
        {"not a url", "invalid installer URL: "},
    };
    for (const Row& row : rows) {
        auto url = allowed_installer_url(row.url, kHost);
        if (std::string(row.error).empty()) {
            EXPECT_TRUE(url.ok()) << row.url << ": " << url.error();
        } else {
            ASSERT_FALSE(url.ok()) << row.url;
            EXPECT_EQ(url.error().rfind(row.error, 0), 0u) << row.url << ": " << url.error();
        }
    }
}

TEST(InstallerName, FollowsTheLastPathSegment) {
    struct Row {
        const char* url;
        const char* name;
    };
    const Row rows[] = {
        {"https://kelvara.app/d/App%20Setup.dmg", "App_20Setup.dmg"},
        {"https://kelvara.app/d/latest", "latest.dmg"},
        {"https://kelvara.app/d/", "zavo-desktop-installer.dmg"},
        {"https://kelvara.app", "zavo-desktop-installer.dmg"},
        {"https://kelvara.app/d/Kelvara-0.3.0.pkg?x=1", "Kelvara-0.3.0.pkg"},
        {"https://kelvara.app/d/%C3%A9t%C3%A9.dmg", "_C3_A9t_C3_A9.dmg"},
        {"https://kelvara.app/d/a+b=c.zip", "a_b_c.zip"},
    };
    for (const Row& row : rows) {
        auto url = allowed_installer_url(row.url, kHost);
        ASSERT_TRUE(url.ok()) << row.url;
        EXPECT_EQ(installer_name(*url), row.name) << row.url;
    }
    // A character outside ASCII becomes one "_", whatever its length.
    InstallerUrl raw{"", kHost, "/d/\xC3\xA9t\xC3\xA9.dmg"};
    EXPECT_EQ(installer_name(raw), "_t_.dmg");
    InstallerUrl dots{"", kHost, "/d/.."};
    EXPECT_EQ(installer_name(dots), "zavo-desktop-installer.dmg");
}

class UpdateInstaller : public UpdateTest {
protected:
    std::string download_url(const std::string& name) {
        return service.base_url() + "/downloads/" + name;
    }
    std::filesystem::path folder() const { return home.path() / "tmp/zavo-desktop-update"; }
};

TEST_F(UpdateInstaller, ChecksBeforeAnyNetworkOrFileWork) {
    const std::string good_digest(64, 'a');
    struct Row {
        const char* name;
        Json macos;
        const char* error;
    };
    const Row rows[] = {
        {"no installer", nullptr, "no installer is available for this platform"},
        {"no url", Json{{"sha256", good_digest}}, "no installer is available for this platform"},
        {"no digest", Json{{"url", "https://kelvara.app/x.dmg"}},
         "installer SHA-256 is missing or invalid"},
        {"digest with a g",
         Json{{"url", "https://kelvara.app/x.dmg"}, {"sha256", std::string(63, 'a') + "g"}},
         "installer SHA-256 is missing or invalid"},
        {"short digest", Json{{"url", "https://kelvara.app/x.dmg"}, {"sha256", "abc"}},
         "installer SHA-256 is missing or invalid"},
        {"http", Json{{"url", "http://" + env.service_host + "/x.dmg"}, {"sha256", good_digest}},
         "installer URL must use https"},
        {"foreign host", Json{{"url", "https://mirror.test/x.dmg"}, {"sha256", good_digest}},
         "installer URL is not on an allowed ZAVO host"},
        {"other subdomain",
         Json{{"url", "https://cdn." + env.service_host + "/x.dmg"}, {"sha256", good_digest}},
         "installer URL is not on an allowed ZAVO host"},
    };
    for (const Row& row : rows) {
        serve_manifest(row.macos);
        ASSERT_TRUE(check(env).ok()) << row.name;
        service.clear_requests();
        auto path = install_cached(env);
        ASSERT_FALSE(path.ok()) << row.name;
        EXPECT_EQ(path.error(), row.error) << row.name;
        EXPECT_EQ(service.request_count(), 0u) << row.name;
        EXPECT_FALSE(std::filesystem::exists(folder())) << row.name;
    }
}

TEST_F(UpdateInstaller, UpperCaseHostAndDigestPassTheChecks) {
    // The allowed host in capitals passes; the download then fails to
    // connect (nothing serves https there), which shows the checks passed.
    std::string digest = sha256_hex("x");
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    serve_manifest(
        Json{{"url", "HTTPS://DOWNLOAD." + env.service_host + ":1/x.dmg"}, {"sha256", digest}});
    ASSERT_TRUE(check(env).ok());
    auto path = install_cached(env);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().rfind("installer download failed: ", 0), 0u) << path.error();
}

TEST_F(UpdateInstaller, GoodDownloadIsPrivateVerifiedAndOpened) {
    const std::string bytes(100000, 'k');
    service.on("GET", "/downloads/Kelvara.dmg",
               Reply::stream({bytes.substr(0, 40000), bytes.substr(40000)}, {},
                             "application/octet-stream"));
    test::write_file(folder() / "old-installer.dmg", "old");
    std::filesystem::create_directories(folder() / "keep");
    std::string digest = sha256_hex(bytes);
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    auto path = download_and_open(env, download_url("Kelvara.dmg"), "Kelvara.dmg", digest);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, (folder() / "Kelvara.dmg").string());
    EXPECT_EQ(test::read_file(*path), bytes);
    struct stat info;
    ASSERT_EQ(::stat(path->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The earlier file was removed, the sub-folder left alone.
    EXPECT_FALSE(std::filesystem::exists(folder() / "old-installer.dmg"));
    EXPECT_TRUE(std::filesystem::is_directory(folder() / "keep"));
    EXPECT_EQ(opened(), *path + "\n");
    auto requests = service.requests_to("GET", "/downloads/Kelvara.dmg");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent").value_or(""), "ZAVO-Desktop/0.2.6");
}

TEST_F(UpdateInstaller, FailedDownloadsLeaveNoVerifiedFile) {
    const std::string small(1001, 's');
    struct Row {
        const char* name;
        Reply reply;
        std::string digest;
        const char* error;
        bool folder_touched;
    };
    const Row rows[] = {
        {"wrong digest", Reply::text(200, "content"), std::string(64, '0'),
         "installer SHA-256 does not match", true},
        {"oversize by Content-Length", Reply::text(200, small), sha256_hex(small),
         "installer is larger than the 250 MB limit", false},
        {"oversize chunked", Reply::stream({small.substr(0, 600), small.substr(600)}, {}, "x/y"),
         sha256_hex(small), "installer is larger than the 250 MB limit", true},
        {"redirect to a mirror", Reply::redirect(302, "https://mirror.test/x.dmg"), sha256_hex(""),
         "installer download returned HTTP 302", false},
        {"not found", Reply::text(404, "nope"), sha256_hex("nope"),
         "installer download returned HTTP 404", false},
    };
    for (const Row& row : rows) {
        std::filesystem::remove_all(folder());
        service.on("GET", "/downloads/x.dmg", row.reply);
        auto path = download_and_open(env, download_url("x.dmg"), "x.dmg", row.digest, 1000);
        ASSERT_FALSE(path.ok()) << row.name;
        EXPECT_EQ(path.error(), row.error) << row.name;
        EXPECT_EQ(std::filesystem::exists(folder()), row.folder_touched) << row.name;
        EXPECT_FALSE(std::filesystem::exists(folder() / "x.dmg")) << row.name;
        EXPECT_EQ(opened(), "") << row.name;
    }
}

TEST_F(UpdateInstaller, FolderThatIsNotOursIsRefused) {
    // A link planted where the folder belongs is not followed.
    test::TempDir elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.path(), folder());
    service.on("GET", "/downloads/x.dmg", Reply::text(200, "content"));
    auto path = download_and_open(env, download_url("x.dmg"), "x.dmg", sha256_hex("content"));
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().rfind("create update dir failed: ", 0), 0u) << path.error();
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST_F(UpdateInstaller, OpenerFailureIsReported) {
    test::write_executable(home.path() / "bin/open", "exit 1\n");
    service.on("GET", "/downloads/x.dmg", Reply::text(200, "content"));
    auto path = download_and_open(env, download_url("x.dmg"), "x.dmg", sha256_hex("content"));
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().rfind("could not open installer: ", 0), 0u) << path.error();
}

}  // namespace
}  // namespace kelvara::update
