// A machine for the install, Node.js and launch tests: a temporary HOME with
// a login-shell profile, a macOS root whose /usr/local/bin holds the fake
// programs (on the rewritten PATH and first on the login shell's PATH), and
// a log the fakes append their command lines to.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"

namespace kelvara::installer {

class ToolMachine : public ::testing::Test {
protected:
    ToolMachine() {
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(tmp());
        // The system profile of the login shell runs "id" before it sets its
        // own PATH; nothing else of the system is on the test's PATH.
        std::filesystem::create_directories(home.path() / "sys");
        std::filesystem::create_symlink("/usr/bin/id", home.path() / "sys/id");
        test::write_file(home.path() / ".bash_profile",
                         "export PATH=\"" + bin().string() + ":$PATH\"\n");
    }

    std::filesystem::path bin() const { return root.path() / "usr/local/bin"; }
    std::filesystem::path tmp() const { return home.path() / "tmp"; }
    std::filesystem::path log() const { return home.path() / "calls.log"; }

    Environment env() {
        return test::mac_test_env(home.path(), root.path(),
                                  {{"PATH", (home.path() / "sys").string()},
                                   {"HOME", home.path().string()},
                                   {"TMPDIR", tmp().string()}});
    }

    // A fake program that logs "name arg1 arg2 ..." and runs `then`.
    void fake(const std::string& name, const std::string& then = "exit 0\n") {
        test::write_executable(bin() / name,
                               "echo \"" + name + " $*\" >> '" + log().string() + "'\n" + then);
    }

    // node and npm answering these versions.
    void fake_node(const std::string& node_version, const std::string& npm_version = "10.2.4") {
        fake("node", "echo v" + node_version + "\n");
        fake("npm", "if [ \"$1\" = --version ]; then echo " + npm_version + "; fi\n");
    }

    std::string calls() const { return test::read_file(log()); }

    test::TempDir home;
    test::TempDir root;
};

}  // namespace kelvara::installer
