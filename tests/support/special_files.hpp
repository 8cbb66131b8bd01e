// Files that are not regular files, for the tests of readers that must
// refuse them at once: a FIFO with no writer, a link to /dev/zero and a
// listening-less Unix socket. And a guard that ends the test process when a
// call does not answer in time, which is how a blocked read fails.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace kelvara::test {

enum class Special { Fifo, DevZero, Socket };

inline constexpr Special kSpecials[] = {Special::Fifo, Special::DevZero, Special::Socket};

// "a FIFO", "a link to /dev/zero", "a socket".
const char* special_name(Special kind);

// Puts the special file at path (its folders created); nothing may be there.
void make_special(const std::filesystem::path& path, Special kind);

// Runs call; when it has not returned after `seconds`, reports what did not
// answer and ends the process with a failure (a call blocked in a read
// cannot be abandoned otherwise).
void answers_within(int seconds, const std::string& what, const std::function<void()>& call);

}  // namespace kelvara::test
