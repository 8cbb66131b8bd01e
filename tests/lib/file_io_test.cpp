// Whole-file reads: only regular files are read, opened without blocking,
// and none beyond the size limit; a FIFO, a device or a socket answers at
// once with its own refusal, and a directory as reading one does.
#include "lib/file_io.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/special_files.hpp"
#include "support/temp_dir.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;

TEST(ReadBytes, SpecialFilesAreRefusedAtOnce) {
    TempDir dir;
    for (Special kind : kSpecials) {
        fs::path path = dir / (std::string("special-") + std::to_string(static_cast<int>(kind)));
        make_special(path, kind);
        ReadBytes read;
        answers_within(10, std::string("reading ") + special_name(kind),
                       [&] { read = read_bytes(path); });
        EXPECT_EQ(read.failure, ReadFailure::NotRegular) << special_name(kind);
        EXPECT_TRUE(read.bytes.empty()) << special_name(kind);
        EXPECT_EQ(read_failure_text(read), "not a regular file");

        auto text = read_text(path);
        ASSERT_FALSE(text) << special_name(kind);
        EXPECT_EQ(text.error(), "read " + path.string() + " failed: not a regular file");
    }
}

TEST(ReadBytes, RegularFilesDirectoriesAndMissingPaths) {
    TempDir dir;
    write_file(dir / "file", "bytes\n");
    fs::create_symlink("file", dir / "link");
    fs::create_directory(dir / "folder");
    struct Case {
        const char* name;
        ReadFailure failure;
        std::string text;  // read_failure_text, or the bytes read
    };
    const Case cases[] = {
        {"file", ReadFailure::None, "bytes\n"},
        {"link", ReadFailure::None, "bytes\n"},
        {"folder", ReadFailure::System, "Is a directory (os error 21)"},
        {"missing", ReadFailure::System, "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        ReadBytes read = read_bytes(dir / c.name);
        EXPECT_EQ(read.failure, c.failure) << c.name;
        EXPECT_EQ(read.failed() ? read_failure_text(read) : read.bytes, c.text) << c.name;
    }
}

TEST(ReadBytes, SizeLimit) {
    TempDir dir;
    // Sparse files: the limit itself is read, one byte more is refused
    // before anything is held.
    for (std::size_t size : {kMaxReadBytes, kMaxReadBytes + 1}) {
        fs::path path = dir / std::to_string(size);
        write_file(path, "");
        fs::resize_file(path, size);
        ReadBytes read = read_bytes(path);
        if (size == kMaxReadBytes) {
            EXPECT_FALSE(read.failed()) << read_failure_text(read);
            EXPECT_EQ(read.bytes.size(), size);
        } else {
            EXPECT_EQ(read.failure, ReadFailure::TooLarge);
            EXPECT_EQ(read_failure_text(read), "larger than the 64 MiB limit");
            EXPECT_TRUE(read.bytes.empty());
        }
    }
}

}  // namespace
}  // namespace kelvara::test
