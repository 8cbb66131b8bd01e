// logout through the headless harness: the credentials file before and after.
#include <gtest/gtest.h>

#include <functional>

#include "support/harness.hpp"
#include "support/temp_dir.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;

TEST(Logout, ClearsTheFourSecretsAndAnswersNull) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> before;
        std::string after;  // the file's bytes afterwards; "(folder)" when it is one
    };
    std::vector<Case> cases = {
        {"four secrets and another name",
         [](const fs::path& file) {
             write_file(file,
                        "{\"api-key\":\"sk\",\"device-email\":\"a@b.c\",\"device-token\":\"t\","
                        "\"gateway-token\":\"zvg_x\",\"keep\":\"me\"}");
         },
         "{\n  \"keep\": \"me\"\n}\n"},
        {"nothing stored: the file stays as it is",
         [](const fs::path& file) { write_file(file, "{\"keep\":\"me\"}"); }, "{\"keep\":\"me\"}"},
        {"malformed file is left alone", [](const fs::path& file) { write_file(file, "{oops"); },
         "{oops"},
        {"no file: none is created", [](const fs::path&) {}, ""},
        {"unreadable file", [](const fs::path& file) { fs::create_directories(file); }, "(folder)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        fs::path file =
            home.path() / "Library/Application Support/Kelvara Desktop/credentials.json";
        fs::create_directories(file.parent_path());
        c.before(file);

        HarnessOptions options;
        options.args = {"--platform", "mac"};
        options.env = {{"HOME", home.path()}};
        auto run = run_harness({request(1, "logout")}, options);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.stdout_text, "{\"id\":1,\"ok\":null}\n");
        EXPECT_EQ(run.stderr_text, "");
        if (c.after == "(folder)") {
            EXPECT_TRUE(fs::is_directory(file));
        } else if (c.after.empty()) {
            EXPECT_FALSE(fs::exists(file));
        } else {
            EXPECT_EQ(read_file(file), c.after);
        }
    }
}

}  // namespace
}  // namespace kelvara::test
