// kelvara-pack-page refuses a page build that is not exactly index.html, one
// script and one stylesheet, and packs a good one.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <filesystem>

#include "support/temp_dir.hpp"

namespace kelvara {
namespace {

namespace fs = std::filesystem;

// The real UI folder. The tests copy its icons into each temporary build.
const fs::path kUiDir = KELVARA_UI_DIR;

// A minimal page whose module script and stylesheet tags name the two asset files that SetUp
// writes.
const char* const kIndex =
    R"(<!doctype html><html><head><script type="module" crossorigin src="/assets/index-a.js"></script>)"
    R"(<link rel="stylesheet" crossorigin href="/assets/index-b.css"></head><body></body></html>)";

// The outcome of one tool run: its exit code, the file it generated, and what it wrote to stderr.
struct Packed {
    int status;
    std::string output;  // the generated file
    std::string errors;
};

// SetUp lays out a valid context file, one icon and a three-file dist build in a temporary folder.
// Each test then spoils one part and runs the tool.
class PackPage : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "icons");
        fs::copy_file(kUiDir / "icons" / "32x32.png", dir_ / "icons" / "32x32.png");
        // The context points frontendDist at "dist", relative to this file, and lists the single
        // 32x32 icon.
        test::write_file(dir_ / "app-context.json", R"({
            "productName": "P", "version": "1.2.3", "identifier": "i", "packageName": "n",
            "authors": "a", "description": "d", "build": {"frontendDist": "dist"},
            "windows": [{"label": "main", "url": "index.html", "title": "T", "width": 10,
                         "height": 20, "minWidth": 5, "minHeight": 6}],
            "security": {"csp": "default-src 'self'"}, "icons": ["icons/32x32.png"]})");
        test::write_file(dir_ / "dist" / "index.html", kIndex);
        test::write_file(dir_ / "dist" / "assets" / "index-a.js", "console.log('a')\n");
        test::write_file(dir_ / "dist" / "assets" / "index-b.css", "body{margin:0}\n");
    }

    // Runs the tool through the shell with each path in single quotes and stderr sent to a file. A
    // status of -1 means the tool did not exit normally.
    Packed pack() {
        fs::path out = dir_ / "out" / "packaged.cpp";
        fs::path errors = dir_ / "errors.txt";
        std::string command = std::string("'") + KELVARA_PACK_PAGE_PATH + "' '" +
                              (dir_ / "app-context.json").string() + "' '" + out.string() +
                              "' 2>'" + errors.string() + "'";
        int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_file(out),
                test::read_file(errors)};
    }

    test::TempDir dir_;
};

// A good build must exit 0. Its output must carry the script hash, both asset paths, the policy
// and the PACKAGED_PAGE definition.
TEST_F(PackPage, PacksAGoodBuild) {
    Packed packed = pack();
    ASSERT_EQ(packed.status, 0) << packed.errors;
    // SHA-256 of "console.log('a')\n", base64.
    EXPECT_NE(packed.output.find("\"Q8z/CIwpqYG2Wh0qOtcWxBm2iKsGoJV1LqjyPO422kE=\""),
              std::string::npos);
    EXPECT_NE(packed.output.find("\"/assets/index-a.js\""), std::string::npos);
    EXPECT_NE(packed.output.find("\"/assets/index-b.css\""), std::string::npos);
    EXPECT_NE(packed.output.find("\"default-src 'self'\""), std::string::npos);
    EXPECT_NE(packed.output.find("constinit const Page PACKAGED_PAGE"), std::string::npos);
}

// Each row breaks the build in one way. The tool must exit 1, and its stderr must contain the
// row's message.
TEST_F(PackPage, RefusesAnythingButThreeFiles) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dist)> spoil;
        const char* message;
    };
    const Case cases[] = {
        {"extra file",
         [](const fs::path& dist) { test::write_file(dist / "assets" / "logo.svg", "<svg/>"); },
         "unexpected: assets/logo.svg"},
        {"second script",
         [](const fs::path& dist) { test::write_file(dist / "assets" / "index-c.js", "1"); },
         "unexpected: assets/index-"},
        {"no stylesheet", [](const fs::path& dist) { fs::remove(dist / "assets" / "index-b.css"); },
         "must hold exactly index.html, one assets/*.js and one assets/*.css"},
        {"no page", [](const fs::path& dist) { fs::remove(dist / "index.html"); },
         "must hold exactly index.html"},
        {"script in a subfolder",
         [](const fs::path& dist) {
             // Moves the script one level deeper. The tool must report the nested path as
             // unexpected, not accept it as the script.
             fs::create_directories(dist / "assets" / "x");
             fs::rename(dist / "assets" / "index-a.js", dist / "assets" / "x" / "index-a.js");
         },
         "unexpected: assets/x/index-a.js"},
        {"page names another script",
         [](const fs::path& dist) {
             // The renamed script no longer matches the src in kIndex, so the page and the build
             // disagree.
             fs::rename(dist / "assets" / "index-a.js", dist / "assets" / "index-z.js");
         },
         "index.html does not load /assets/index-z.js as its module script"},
        {"build missing", [](const fs::path& dist) { fs::remove_all(dist); }, "is missing"},
    };
    // Each row starts from a fresh build. The error message is matched as a substring, and "second
    // script" gives only the shared prefix, so either script name satisfies it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing these folders first is required: SetUp's copy_file fails if the icon already
        // exists. Removing out also keeps a previous run's output from being read as this one's.
        for (const char* made : {"dist", "icons", "out"}) fs::remove_all(dir_ / made);
        SetUp();
        c.spoil(dir_ / "dist");
        Packed packed = pack();
        EXPECT_EQ(packed.status, 1);
        EXPECT_NE(packed.errors.find(c.message), std::string::npos) << packed.errors;
    }
}

// A 128x128 image under the 32x32 name must be refused. This shows the tool checks the image's
// real size, not the file name.
TEST_F(PackPage, RefusesAWindowIconThatIsNot32x32) {
    fs::remove(dir_ / "icons" / "32x32.png");
    fs::copy_file(kUiDir / "icons" / "128x128.png", dir_ / "icons" / "32x32.png");
    Packed packed = pack();
    EXPECT_EQ(packed.status, 1);
    EXPECT_NE(packed.errors.find("is not a 32x32 image"), std::string::npos) << packed.errors;
}

}  // namespace
}  // namespace kelvara
