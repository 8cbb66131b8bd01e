#include "backup/commit.hpp"

#include <unistd.h>

#include <optional>

#include "backup/atomic_write.hpp"
#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/utf8.hpp"

namespace kelvara::backup {
namespace {

struct Undo {
    std::filesystem::path path;
    std::optional<std::string> previous;  // none: the file did not exist
};

// Best effort: a failure here cannot be reported better than the one that
// caused the undo.
void undo(const std::vector<Undo>& done) {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        if (it->previous) {
            (void)atomic_write(it->path, *it->previous);
        } else {
            ::unlink(it->path.c_str());
        }
    }
}

}  // namespace

Status commit_all(const std::vector<FileWrite>& writes) {
    std::vector<Undo> done;
    done.reserve(writes.size());
    for (const FileWrite& write : writes) {
        std::optional<std::string> previous;
        if (exists_following_links(write.path)) {
            ReadBytes read = read_bytes(write.path);
            if (read.failed()) {
                undo(done);
                return err("read " + display_path(write.path) +
                           " failed: " + read_failure_text(read));
            }
            previous = std::move(read.bytes);
        }
        if (Status written = atomic_write(write.path, write.bytes); !written) {
            undo(done);
            return written;
        }
        done.push_back({write.path, std::move(previous)});
    }
    return {};
}

}  // namespace kelvara::backup
