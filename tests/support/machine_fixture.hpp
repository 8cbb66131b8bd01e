// A fresh machine for the tool searches: a home, a macOS root and a folder
// of fake programs that is the whole PATH.
#pragma once

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"

namespace kelvara::test {

class MachineFixture : public ::testing::Test {
protected:
    TempDir home;
    TempDir root;
    TempDir path_dir;

    Environment env() {
        return mac_test_env(home.path(), root.path(), {{"PATH", path_dir.path().string()}});
    }
};

}  // namespace kelvara::test
