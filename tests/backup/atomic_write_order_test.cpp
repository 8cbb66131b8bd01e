// The order of an atomic write's last steps, watched from inside the
// process: rename, chmod and fchmod of this test program stand in front of
// the C library's and note each call. The file gets its mode through the
// descriptor of the temporary file, and the rename is the last step: a
// failure to set the mode leaves the target as it was.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "backup/atomic_write.hpp"
#include "backup/fixture.hpp"

namespace {

struct Watch {
    bool recording = false;
    int fchmod_error = 0;  // when set, fchmod fails with it
    std::vector<std::string> calls;
};

Watch& watch() {
    static Watch instance;
    return instance;
}

std::string last_component(const char* path) {
    return std::filesystem::path(path).filename().string();
}

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
    static auto next = real<int (*)(const char*, const char*)>("rename");
    if (watch().recording) {
        std::string note = "rename " + last_component(from) + " " + last_component(to);
        watch().calls.push_back(
            note.starts_with("rename .zavo-tmp-") ? "rename temp " + last_component(to) : note);
    }
    return next(from, to);
}

extern "C" int chmod(const char* path, mode_t mode) noexcept {
    static auto next = real<int (*)(const char*, mode_t)>("chmod");
    if (watch().recording) watch().calls.push_back("chmod by path");
    return next(path, mode);
}

extern "C" int fchmod(int fd, mode_t mode) noexcept {
    static auto next = real<int (*)(int, mode_t)>("fchmod");
    if (watch().recording) {
        char octal[16];
        std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode & 07777));
        watch().calls.push_back(std::string("fchmod ") + octal);
        if (watch().fchmod_error != 0) {
            errno = watch().fchmod_error;
            return -1;
        }
    }
    return next(fd, mode);
}

namespace kelvara::test {
namespace {

class AtomicWriteOrder : public ::testing::Test {
protected:
    void SetUp() override { watch() = Watch{}; }
    void TearDown() override { watch() = Watch{}; }
    TempDir root;
};

TEST_F(AtomicWriteOrder, ModeByDescriptorThenTheRenameLast) {
    write_file(root / "settings.json", "old");
    std::filesystem::permissions(root / "settings.json", std::filesystem::perms(0644));
    watch().recording = true;
    ASSERT_TRUE(backup::atomic_write(root / "settings.json", "new"));
    watch().recording = false;
    EXPECT_EQ(watch().calls, (std::vector<std::string>{"fchmod 600", "rename temp settings.json"}));
    EXPECT_EQ(read_file(root / "settings.json"), "new");
    EXPECT_EQ(mode_of(root / "settings.json"), 0600);
}

TEST_F(AtomicWriteOrder, FailedModeChangeLeavesTheTargetAlone) {
    write_file(root / "settings.json", "old");
    watch().recording = true;
    watch().fchmod_error = EIO;
    Status status = backup::atomic_write(root / "settings.json", "new");
    watch().recording = false;
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "set file permissions failed: Input/output error (os error 5)");
    EXPECT_EQ(read_file(root / "settings.json"), "old");
    EXPECT_TRUE(temp_leftovers(root.path()).empty());
}

}  // namespace
}  // namespace kelvara::test
