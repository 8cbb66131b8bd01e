// A change that spans several files: written in order, and undone in reverse
// order when one write, or the read of a file's previous content, fails.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace kelvara::backup {

struct FileWrite {
    std::filesystem::path path;
    std::string bytes;
};

// Writes every file with atomic_write. On the first failure the files
// already written get their previous bytes back (or are deleted when they did
// not exist before) and that failure's text is returned.
Status commit_all(const std::vector<FileWrite>& writes);

}  // namespace kelvara::backup
