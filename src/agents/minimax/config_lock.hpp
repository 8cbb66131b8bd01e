// The lock a running MiniMax Code holds on its config.yaml: a directory
// beside the file, named after it with ".lock" appended. Creating a
// directory is atomic, so of two processes exactly one takes it; a lock
// older than ten whole seconds was left behind and is reclaimed.
#pragma once

#include <chrono>
#include <filesystem>

#include "lib/result.hpp"

namespace kelvara::agents::minimax {

inline constexpr std::chrono::seconds kStaleAfter{10};

// A held lock; going away removes the lock directory when it is empty and
// ignores every error (a lock someone filled is left alone).
class ConfigLock {
public:
    explicit ConfigLock(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ConfigLock(ConfigLock&& other) noexcept : dir_(std::move(other.dir_)) { other.dir_.clear(); }
    ConfigLock(const ConfigLock&) = delete;
    ConfigLock& operator=(const ConfigLock&) = delete;
    ConfigLock& operator=(ConfigLock&&) = delete;
    ~ConfigLock();

    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// The lock directory of a configuration file: its path with ".lock" added.
std::filesystem::path lock_path(const std::filesystem::path& config_file);

// Takes the lock of config_file, reclaiming a stale one.
Result<ConfigLock> acquire_config_lock(const std::filesystem::path& config_file);

namespace detail {
// acquire_config_lock, judging the lock's age against now.
Result<ConfigLock> acquire_config_lock(const std::filesystem::path& config_file,
                                       std::chrono::system_clock::time_point now);
}  // namespace detail

}  // namespace kelvara::agents::minimax
