// TempDir: a fresh directory under /tmp, removed with everything in it when
// the object goes away.
#pragma once

#include <filesystem>
#include <string>

namespace kelvara::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Reads a whole file ("" if missing); writes a file, creating its folders.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace kelvara::test
