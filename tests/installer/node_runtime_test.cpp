// The Node.js probes, runtime_status, and the Node.js install: Homebrew, and
// the official package from a fake distribution served by the fake service.
#include "installer/node_runtime.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "installer/node_package.hpp"
#include "support/fake_service.hpp"
#include "support/memory_growth.hpp"
#include "tool_machine.hpp"
#include "update/sha256.hpp"

namespace kelvara::installer {
namespace {

using test::Reply;

// node_ok wants a full three-part release with a major of 20 or more. Pre-releases such as
// "20.0.0-rc.1" and partial versions such as "20.1" fail. Surrounding blanks and repeated leading
// v's, as in " vv20.11.1 ", are stripped first. An absent or empty version fails.
TEST(NodeOk, NeedsAStrictVersionOfAtLeastTwenty) {
    struct Row {
        std::optional<std::string> version;
        bool ok;
    };
    const Row rows[] = {
        {"20.0.0", true},   {"v22.1.0", true}, {" vv20.11.1 ", true}, {"20.0.0-rc.1", false},
        {"18.19.0", false}, {"20", false},     {"20.1", false},       {std::nullopt, false},
        {"100.0.0", true},  {"", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(node_ok(row.version), row.ok) << row.version.value_or("none");
}

class NodeProbe : public ToolMachine {};

// command_version runs the program and takes the first token that reads as a version, after
// dropping leading v's and a trailing comma. Stderr counts as well as stdout. A non-zero exit or a
// missing program gives nullopt even when a version was printed, and a token that starts with
// another character, like "(v1.2.3-beta)", is not read.
TEST_F(NodeProbe, CommandVersionReadsTheFirstVersionToken) {
    struct Row {
        const char* script;
        std::optional<std::string> version;
    };
    const Row rows[] = {
        {"echo v20.0.0\n", "20.0.0"},
        {"echo 10.2.4,\n", "10.2.4"},
        {"echo 'npm vv 9.8.1'\n", "9.8.1"},
        {"echo node; echo v21.1.0 >&2\n", "21.1.0"},
        {"echo '(v1.2.3-beta)'\n", std::nullopt},  // the token starts with "("
        {"echo no version\n", std::nullopt},
        {"echo v20.0.0; exit 1\n", std::nullopt},
    };
    for (const Row& row : rows) {
        // The same probe script is rewritten for every row, so each call sees only that row's
        // output.
        test::write_executable(bin() / "probe", row.script);
        EXPECT_EQ(command_version(env(), bin() / "probe"), row.version) << row.script;
    }
    EXPECT_EQ(command_version(env(), bin() / "missing"), std::nullopt);
}

TEST_F(NodeProbe, RuntimeStatusRows) {
    struct Row {
        const char* name;
        std::optional<std::string> node;  // none: no node program
        std::optional<std::string> npm;
        const char* expected;
    };
    const Row rows[] = {
        {"node 20 and npm", "20.0.0", "10.2.4",
         R"({"nodeVersion":"20.0.0","npmVersion":"10.2.4","ok":true})"},
        {"node 18", "18.19.0", "10.2.4",
         R"({"nodeVersion":"18.19.0","npmVersion":"10.2.4","ok":false})"},
        {"no npm", "22.11.0", std::nullopt,
         R"({"nodeVersion":"22.11.0","npmVersion":null,"ok":false})"},
        {"nothing", std::nullopt, std::nullopt,
         R"({"nodeVersion":null,"npmVersion":null,"ok":false})"},
    };
    for (const Row& row : rows) {
        // Both programs are removed before each row so a fake from an earlier row cannot leak into
        // a row that expects none.
        std::filesystem::remove(bin() / "node");
        std::filesystem::remove(bin() / "npm");
        if (row.node) fake("node", "echo v" + *row.node + "\n");
        if (row.npm) fake("npm", "echo " + *row.npm + "\n");
        // ok is true only when node passes node_ok and npm is also found. The "no npm" row has
        // node 22 and still reports false.
        EXPECT_EQ(dump_compact(OrderedJson(runtime_status(env()))), row.expected) << row.name;
    }
}

// lts_version_in picks the first entry, in array order, whose lts is neither false nor null and
// whose version is a string of the plain form. Numeric or missing versions are skipped. A version
// carrying a path or shell text is refused, leaving only the not-found error.
TEST(NodeIndex, FirstLtsReleaseWithAPlainVersion) {
    struct Row {
        const char* body;
        const char* answer;  // the version or the error
    };
    const Row rows[] = {
        {R"([{"version":"v23.1.0","lts":false},{"version":"v22.11.0","lts":"Jod"},{"version":"v20.1.0","lts":"Iron"}])",
         "v22.11.0"},
        {R"([{"version":"v23.1.0","lts":null},{"version":5,"lts":true},{"lts":true},{"version":"v20.1.0","lts":true}])",
         "v20.1.0"},
        {R"([{"version":"v23.1.0","lts":false}])", "could not find a Node.js LTS release"},
        {R"({"version":"v22.11.0","lts":"Jod"})", "could not find a Node.js LTS release"},
        {R"([{"version":"v22.11.0/../../x","lts":"Jod"}])", "could not find a Node.js LTS release"},
        {R"([{"version":"v22.11.0' -target / ; x '","lts":"Jod"}])",
         "could not find a Node.js LTS release"},
        {"<html>", "invalid Node.js release response: "},
    };
    for (const Row& row : rows) {
        auto version = lts_version_in(row.body);
        std::string answer = version ? *version : version.error();
        // rfind at position 0 tests for a prefix. A body that is not JSON gives "invalid Node.js
        // release response: " followed by further text, so only the start is compared.
        EXPECT_EQ(answer.rfind(row.answer, 0), 0u) << row.body << " -> " << answer;
    }
}

// listed_checksum takes the digest from the line whose second field is exactly the package name.
// The ".sig" and "./" entries do not count. A line with a short digest is passed over, a trailing
// CR is dropped, a tab separates fields, and text after the name is ignored.
TEST(NodeChecksums, OnlyTheLineForThePackageCounts) {
    const std::string digest(64, 'A');
    struct Row {
        std::string text;
        const char* answer;
    };
    const Row rows[] = {
        {digest + "  node-v22.11.0.pkg\n", digest.c_str()},
        {"abc  node-v22.11.0.pkg\n" + digest + "  node-v22.11.0.pkg\r\n", digest.c_str()},
        {digest + "  node-v22.11.0.pkg.sig\n" + digest + "  ./node-v22.11.0.pkg\n",
         "Node.js checksum is missing"},
        {"<html>Not Found</html>", "Node.js checksum is missing"},
        {digest + "\tnode-v22.11.0.pkg extra", digest.c_str()},
    };
    for (const Row& row : rows) {
        auto sum = listed_checksum(row.text, "node-v22.11.0.pkg");
        EXPECT_EQ(sum ? *sum : sum.error(), row.answer) << row.text;
    }
}

// A fake Node.js distribution and an osascript that "installs" the package
// by making node answer 22.11.0.
class NodeInstall : public ToolMachine {
protected:
    // The constructor arranges the working distribution, so every test starts from a setup where
    // the install succeeds.
    NodeInstall() { serve_distribution(); }

    // The working distribution, node 18 and an osascript that installs.
    void serve_distribution() {
        // A non-LTS v23 comes first in the index, so reaching v22.11.0 proves the LTS filter is
        // applied.
        service.on(
            "GET", "/dist/index.json",
            Reply::text(
                200, R"([{"version":"v23.0.0","lts":false},{"version":"v22.11.0","lts":"Jod"}])"));
        // The 5000-byte package is served as chunks of 3000 and 2000 bytes, so the download must
        // join the parts before hashing.
        service.on("GET", "/dist/v22.11.0/node-v22.11.0.pkg",
                   Reply::stream({package.substr(0, 3000), package.substr(3000)}, {},
                                 "application/octet-stream"));
        // The listed digest is upper-cased, so the comparison must ignore letter case. A zero
        // digest for the tar.gz precedes it, to show that only the .pkg line is used.
        std::string upper = update::sha256_hex(package);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        serve_checksums(Reply::text(200, std::string(64, '0') + "  node-v22.11.0.tar.gz\n" + upper +
                                             "  node-v22.11.0.pkg\n"));
        // Node 18 is below node_ok's floor, so ensure_node has to install.
        fake_node("18.19.0");
        // The fake osascript overwrites bin/node with a script printing v22.11.0. The version
        // probe after the install therefore sees 22.11.0.
        fake("osascript",
             "printf '#!/bin/sh\\necho v22.11.0\\n' > '" + (bin() / "node").string() + "'\n");
    }

    void serve_checksums(Reply reply) {
        service.on("GET", "/dist/v22.11.0/SHASUMS256.txt", std::move(reply));
    }

    Environment node_env() {
        Environment e = env();
        e.node_dist_url = service.base_url() + "/dist";
        return e;
    }

    // The downloaded package files under the temporary directory.
    std::vector<std::filesystem::path> packages() const {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp()))
            if (entry.path().extension() == ".pkg") out.push_back(entry.path());
        return out;
    }

    std::string package = std::string(5000, 'p');
    test::FakeService service;
};

TEST_F(NodeInstall, OfficialPackageIsVerifiedAndInstalledAsAdministrator) {
    auto npm = ensure_node(node_env());
    ASSERT_TRUE(npm.ok()) << npm.error();
    EXPECT_EQ(*npm, bin() / "npm");

    auto files = packages();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "node-v22.11.0.pkg");
    EXPECT_EQ(test::read_file(files[0]), package);
    struct stat info;
    ASSERT_EQ(::stat(files[0].c_str(), &info), 0);
    // The package is readable only by its owner, and its directory is closed to others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(files[0].parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The AppleScript quotes the path for the shell; osascript gets it as one argument.
    std::string expected = "osascript -e do shell script \"installer -pkg '" + files[0].string() +
                           "' -target /\" with administrator privileges\n";
    EXPECT_NE(calls().find(expected), std::string::npos) << calls();
    auto requests = service.requests_to("GET", "/dist/index.json");
    ASSERT_EQ(requests.size(), 1u);
    // The release index is fetched exactly once and must carry this exact User-Agent.
    EXPECT_EQ(requests[0].header("User-Agent").value_or(""), "ZAVO-Desktop/0.2.6");
}

// Each row restores the working distribution, breaks one step, then checks the exact error and
// whether the downloaded .pkg stays on disk. A bad digest or a failed download leaves no package.
// A missing checksum list, a failed or cancelled osascript, or an install that changes nothing
// keeps it. With no LTS release nothing is downloaded. The cancelled prompt's error is a newline
// followed by osascript's stderr.
TEST_F(NodeInstall, FailuresOfThePackageSteps) {
    struct Row {
        const char* name;
        std::function<void()> arrange;
        const char* error;
        bool package_kept;
    };
    const Row rows[] = {
        {"bad digest",
         [&] { serve_checksums(Reply::text(200, std::string(64, 'f') + "  node-v22.11.0.pkg\n")); },
         "Node.js installer SHA-256 does not match", false},
        {"checksum list not found",
         [&] { serve_checksums(Reply::text(404, "<html>Not Found</html>")); },
         "Node.js checksum is missing", true},
        {"package not found",
         [&] { service.on("GET", "/dist/v22.11.0/node-v22.11.0.pkg", Reply::text(404, "nope")); },
         "Node.js installer download returned HTTP 404", false},
        {"package installs nothing", [&] { fake("osascript"); },
         "Node.js was installed but is not visible yet. Restart ZAVO Desktop and retry.", true},
        {"password prompt cancelled",
         [&] { fake("osascript", "echo 'execution error: User canceled. (-128)' >&2; exit 1\n"); },
         "\nexecution error: User canceled. (-128)", true},
        {"no LTS release",
         [&] {
             service.on("GET", "/dist/index.json",
                        Reply::text(200, R"([{"version":"v23.0.0","lts":false}])"));
         },
         "could not find a Node.js LTS release", false},
    };
    for (const Row& row : rows) {
        serve_distribution();
        row.arrange();
        auto npm = ensure_node(node_env());
        ASSERT_FALSE(npm.ok()) << row.name;
        EXPECT_EQ(npm.error(), row.error) << row.name;
        EXPECT_EQ(packages().size(), row.package_kept ? 1u : 0u) << row.name;
        // The temporary tree is wiped and recreated so packages() counts only this row's download.
        std::filesystem::remove_all(tmp());
        std::filesystem::create_directories(tmp());
    }
}

// First, brew upgrade fails, node --version still reports 18, and brew install then writes a node
// answering 22.1.0. That is enough, so the service gets no request.
TEST_F(NodeInstall, HomebrewFirstThenThePackageWhenItIsNotEnough) {
    // "brew install node" brings node 22: no release index is fetched.
    fake("brew", "[ \"$1\" = install ] && printf '#!/bin/sh\\necho v22.1.0\\n' > '" +
                     (bin() / "node").string() + "'\nexit 0\n");
    ASSERT_TRUE(ensure_node(node_env()).ok());
    EXPECT_NE(calls().find("brew upgrade node\nnode --version\nbrew install node\n"),
              std::string::npos)
        << calls();
    EXPECT_EQ(service.request_count(), 0u);

    // Homebrew installs but node stays at 18: the official package follows.
    serve_distribution();
    fake("brew");
    ASSERT_TRUE(ensure_node(node_env()).ok());
    EXPECT_EQ(service.requests_to("GET", "/dist/index.json").size(), 1u);
    EXPECT_EQ(packages().size(), 1u);
}

// A package's own Node.js range: the LTS package is installed when the LTS
// satisfies the range, and not even fetched when it does not.
TEST_F(NodeInstall, RangeOfAPackageUsesTheLtsOnlyWhenItSatisfiesTheRange) {
    fake_node("20.19.2");
    auto needs_22 = NodeRange::parse(">=22");
    ASSERT_TRUE(needs_22);
    auto npm = ensure_node_range(node_env(), *needs_22, ">=22", "Pi");
    ASSERT_TRUE(npm.ok()) << npm.error();
    EXPECT_EQ(*npm, bin() / "npm");
    EXPECT_EQ(packages().size(), 1u);

    // Node is reset because the install above rewrote it to answer 22.11.0. The cleared request
    // log lets the count below cover only this call.
    fake_node("20.19.2");
    service.clear_requests();
    auto needs_24 = NodeRange::parse(">=24.16.0");
    ASSERT_TRUE(needs_24);
    auto refused = ensure_node_range(node_env(), *needs_24, ">=24.16.0", "Pi");
    ASSERT_FALSE(refused.ok());
    // The LTS 22.11.0 cannot meet ">=24.16.0", so the call stops after the index. The error names
    // the package, the range and the node that was found.
    EXPECT_EQ(refused.error(),
              "Pi needs Node.js >=24.16.0, but Node.js 20.19.2 was found. Install a Node.js "
              "version that satisfies >=24.16.0, then retry.");
    EXPECT_EQ(service.request_count(), 1u);  // the release index alone

    // The package installs a node that is still too old for the range.
    fake_node("20.19.2");
    fake("osascript");
    auto unseen = ensure_node_range(node_env(), *needs_22, ">=22", "Pi");
    ASSERT_FALSE(unseen.ok());
    EXPECT_EQ(unseen.error(),
              "Node.js was installed but is not visible yet. Restart ZAVO Desktop and retry.");
}

// Node 22.11.0 passes the version check, but npm is absent, so ensure_node still fetches the index
// and installs. The install rewrites only node, so npm is still missing afterwards.
TEST_F(NodeInstall, NodePresentButNpmMissingStillInstalls) {
    std::filesystem::remove(bin() / "npm");
    fake("node", "echo v22.11.0\n");
    auto npm = ensure_node(node_env());
    ASSERT_FALSE(npm.ok());
    EXPECT_EQ(npm.error(), "npm was not found after installing Node.js");
    EXPECT_EQ(service.requests_to("GET", "/dist/index.json").size(), 1u);
}

// Each documented endpoint streams up to 1536 MiB, which is 1.5 GiB, and must be cut off at its
// cap: 8 MiB for the index, 1 MiB for the checksum list. Peak growth below 50 MiB shows the body
// is not buffered past the cap.
TEST_F(NodeInstall, EndlessDocumentsStopAtTheirCaps) {
    // The release index and the checksum list are read whole: a relay that
    // pours out 1.5 GiB is cut off at the cap, and the process barely grows.
    struct Row {
        const char* path;
        const char* error;
        bool package_kept;
    };
    const Row rows[] = {
        {"/dist/index.json", "could not query Node.js releases: the answer is larger than 8 MiB",
         false},
        {"/dist/v22.11.0/SHASUMS256.txt",
         "could not fetch Node.js checksums: the answer is larger than 1 MiB", true},
    };
    for (const Row& row : rows) {
        serve_distribution();
        auto body = std::make_shared<test::EndlessBody>();
        body->limit = 1536ull * 1024 * 1024;
        service.on("GET", row.path, Reply::endless(200, body, "text/plain"));
        test::MemoryGrowth growth;
        // The test is skipped when the peak resident size cannot be reset.
        if (!growth.start()) GTEST_SKIP() << "the peak resident size cannot be reset here";
        auto npm = ensure_node(node_env());
        ASSERT_FALSE(npm.ok()) << row.path;
        EXPECT_EQ(npm.error(), row.error);
        EXPECT_LT(growth.peak_kib(), 50u * 1024) << row.path;
        // This waits up to 3000 × 20 ms = 60 s for the server to see the client leave. The test
        // checks that the connection is closed rather than drained.
        for (int i = 0; i < 3000 && !body->client_gone.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(body->client_gone.load()) << row.path;
        // The package is already downloaded when the checksum list is fetched, so only that row
        // keeps it.
        EXPECT_EQ(packages().size(), row.package_kept ? 1u : 0u) << row.path;
        std::filesystem::remove_all(tmp());
        std::filesystem::create_directories(tmp());
    }
}

}  // namespace
}  // namespace kelvara::installer
