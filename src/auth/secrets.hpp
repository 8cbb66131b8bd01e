// The credential store: named secrets in credentials.json in the data
// directory.
//
// Every change is one read-modify-write serialised on SECRETS_LOCK that
// replaces the file whole by rename, so a reader can never see half a file
// and readers take no lock. Each directory's file is held as one parsed
// snapshot, checked on every read against the file's identity (device, inode,
// size, modification and change times) and parsed again only when that
// identity has changed or could not be trusted: a snapshot taken within the
// file system's timestamp granularity of the file's last change is used for
// the read that took it and never again. A change made by this process,
// another operation or another process is therefore seen at the next read.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::secrets {

inline constexpr std::string_view kDeviceToken = "device-token";
inline constexpr std::string_view kDeviceEmail = "device-email";
inline constexpr std::string_view kApiKey = "api-key";
inline constexpr std::string_view kGatewayToken = "gateway-token";

using SecretMap = std::map<std::string, std::string, std::less<>>;

// Who a file is, as far as its metadata tells: any rewrite changes at least
// one of these, unless it falls within the timestamp granularity.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// One reading of the file, shared read-only by everyone who asks while it
// stands.
struct Snapshot {
    SecretMap secrets;
    std::optional<FileIdentity> identity;  // none: there was no file
    bool reusable = false;                 // later reads may serve it while the identity holds

    // The stored text, or none.
    const std::string* find(std::string_view name) const;
};
using SnapshotPtr = std::shared_ptr<const Snapshot>;

// The credentials file of one data directory. One per directory, made on
// first use and kept for the rest of the process.
class Store {
public:
    explicit Store(std::filesystem::path file) : file_(std::move(file)) {}
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // The secrets as the file holds them now: an empty snapshot when there is
    // no file or it is malformed; "read {path} failed: {error}" when it exists
    // but cannot be read; "credential store is poisoned" once a writer failed
    // abnormally. Takes no lock.
    Result<SnapshotPtr> read() const;

    // A writer's new snapshot: the file as this process has just written it.
    void publish(SnapshotPtr snapshot) const;

private:
    std::filesystem::path file_;
    mutable std::atomic<SnapshotPtr> current_;
};

// The store of env's data directory, or the error of locating it.
Result<const Store*> store_for(const Environment& env);

// The stored value, or none (also when the file cannot be read).
std::optional<std::string> get_secret(const Environment& env, std::string_view name);

// Stores one value, keeping every other name in the file.
Status set_secret(const Environment& env, std::string_view name, const std::string& value);

// Removes one name; writes only when it was present; failures are ignored.
void clear_secret(const Environment& env, std::string_view name);

// The stored gateway token, created and stored first when there is none.
Result<std::string> ensure_gateway_token(const Environment& env);

// Sign-out: removes the four secrets above in one atomic write, made only
// when one of them was present; failures are ignored.
void clear_all(const Environment& env);

// A new sign-in: stores the device token and e-mail and removes the API key
// and gateway token, under one lock and in one atomic write.
Status replace_session(const Environment& env, const std::string& device_token,
                       const std::string& email);

}  // namespace kelvara::secrets
