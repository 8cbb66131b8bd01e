// A user over a temporary HOME and TMPDIR talking to an in-process fake
// service, with a fake "open" on PATH that records what it was asked to open.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/environment.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"

namespace kelvara::update {

class UpdateTest : public ::testing::Test {
protected:
    UpdateTest() {
        env.home = home.path();
        env.vars = std::make_shared<EnvVars>(std::map<std::string, std::string>{
            {"PATH", (home.path() / "bin").string()}, {"TMPDIR", (home.path() / "tmp").string()}});
        env.platform = make_mac_platform(home.path() / "root");
        env.service_base_url = service.base_url();
        env.service_host = host_of_url(env.service_base_url);
        std::filesystem::create_directories(home.path() / "tmp");
        // The opener writes its arguments, one a line, and succeeds.
        test::write_executable(home.path() / "bin/open",
                               "for a in \"$@\"; do echo \"$a\"; done >> \"" +
                                   (home.path() / "opened").string() + "\"\n");
    }

    // Serves a version manifest with this macOS installer address and digest.
    void serve_manifest(const Json& macos) {
        service.on("GET", "/api/desktop/version",
                   test::Reply::json(200, Json{{"latestVersion", "0.3.0"},
                                               {"minSupportedVersion", "0.2.0"},
                                               {"macos", macos}}));
    }

    std::string opened() const { return test::read_file(home.path() / "opened"); }

    test::TempDir home;
    test::FakeService service;
    Environment env;
};

}  // namespace kelvara::update
