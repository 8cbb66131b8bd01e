// The browser opener: found on the environment's PATH, given the URL as one
// argument (never through a shell), and judged by how it ends.
#include "platform/opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

struct Opener {
    TempDir dir;
    Environment env;

    // A fake opener named `name` that runs this shell body.
    Opener(std::shared_ptr<Platform> platform, const std::string& name, const std::string& body) {
        auto script = dir / "bin" / name;
        test::write_file(script, "#!/bin/sh\n" + body + "\n");
        ::chmod(script.c_str(), 0755);
        env.vars = std::make_shared<EnvVars>();
        env.vars->set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
        env.vars->set("ARGS_FILE", (dir / "args").string());
        env.platform = std::move(platform);
    }
};

TEST(LoginBrowser, PassesTheUrlAsOneArgument) {
    const std::string url = "https://x.test/desktop/authorize?a=1&b=$(touch pwned)&c=' \"";
    for (auto platform : {make_mac_platform("/nonexistent"), make_linux_platform(std::nullopt)}) {
        std::string name = platform->name() == "mac" ? "open" : "xdg-open";
        Opener opener(platform, name, R"(printf '%s|' "$#" "$@" > "$ARGS_FILE")");
        Status opened = open_with_default_app(opener.env, url);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(test::read_file(opener.dir / "args"), "1|" + url + "|");
    }
}

TEST(LoginBrowser, FailuresAndALingeringOpener) {
    auto mac = make_mac_platform("/nonexistent");
    {
        Opener opener(mac, "open", "exit 3");
        Status opened = open_with_default_app(opener.env, "https://x.test/");
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), "open exited with status 3");
    }
    {
        Opener opener(mac, "not-the-opener", "exit 0");
        opener.env.vars->set("PATH", (opener.dir / "bin").string());
        Status opened = open_with_default_app(opener.env, "https://x.test/");
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), "open was not found on PATH");
    }
    {
        // Still running when the grace period ends: counts as launched.
        Opener opener(mac, "open", "sleep 30");
        auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(open_with_default_app(opener.env, "https://x.test/", 300ms).ok());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    }
}

}  // namespace
}  // namespace kelvara
