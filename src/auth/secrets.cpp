// The credential store. Changes are read-modify-writes under SECRETS_LOCK
// that rewrite the file whole through the atomic private write; reads take no
// lock and serve the directory's parsed snapshot while the file's identity
// shows it unchanged.
#include "auth/secrets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "auth/random.hpp"
#include "backup/atomic_write.hpp"
#include "backup/data_dir.hpp"
#include "lib/json.hpp"
#include "lib/os_error.hpp"
#include "lib/utf8.hpp"

namespace kelvara::secrets {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCredentialsFile = "credentials.json";
constexpr const char* kPoisoned = "credential store is poisoned";
constexpr std::string_view kGatewayTokenPrefix = "zvg_";
constexpr std::size_t kGatewayTokenBytes = 32;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// SECRETS_LOCK: one process-wide lock that serialises the writers. An
// exception escaping a locked section poisons it for the rest of the
// process: the file may then be in a state no operation expected, so nothing
// touches it again. Readers only look at the flag.
struct SecretsLock {
    std::mutex mutex;
    std::atomic<bool> poisoned = false;  // set only while mutex is held
};

SecretsLock& secrets_lock() {
    static SecretsLock lock;
    return lock;
}

// Runs body while holding SECRETS_LOCK. Returns false, without running body,
// when the lock is poisoned, and also when body throws (which poisons it).
template <class Body>
bool with_secrets_lock(Body&& body) {
    SecretsLock& lock = secrets_lock();
    std::lock_guard guard(lock.mutex);
    if (lock.poisoned.load(std::memory_order_relaxed)) return false;
    try {
        body();
        return true;
    } catch (...) {
        lock.poisoned.store(true, std::memory_order_release);
        return false;
    }
}

// ---- File identity and the timestamp granularity ----------------------------

std::int64_t nanos(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

FileIdentity identity_of(const struct stat& info) {
#ifdef __APPLE__
    const timespec& modified = info.st_mtimespec;
    const timespec& changed = info.st_ctimespec;
#else
    const timespec& modified = info.st_mtim;
    const timespec& changed = info.st_ctim;
#endif
    return {info.st_dev, info.st_ino, info.st_size, nanos(modified), nanos(changed)};
}

// The kernel stamps files from its coarse wall clock: reading the same clock
// before a file is read tells whether a later change can still carry the
// same times.
clockid_t stamp_clock() {
#ifdef CLOCK_REALTIME_COARSE
    return CLOCK_REALTIME_COARSE;
#else
    return CLOCK_REALTIME;
#endif
}

std::int64_t stamp_clock_now() {
    timespec now{};
    ::clock_gettime(stamp_clock(), &now);
    return nanos(now);
}

// How close two changes of a file may come and still leave the same times.
std::int64_t timestamp_granularity(const FileIdentity& identity) {
    // Whole seconds in both times: a file system that keeps no fractions
    // (some keep only even seconds).
    if (identity.modified_ns % kNanosPerSecond == 0 && identity.changed_ns % kNanosPerSecond == 0)
        return 2 * kNanosPerSecond;
    static const std::int64_t clock_step = [] {
        timespec step{};
        if (::clock_getres(stamp_clock(), &step) != 0) return std::int64_t{10'000'000};
        return std::max<std::int64_t>(nanos(step), 1'000'000);
    }();
    return clock_step;
}

// A snapshot whose reading began at `started` may serve later reads only if
// every later change of the file must carry other times.
bool reusable(const FileIdentity& identity, std::int64_t started) {
    std::int64_t last_change = std::max(identity.modified_ns, identity.changed_ns);
    return started - last_change >= timestamp_granularity(identity);
}

// ---- Reading ------------------------------------------------------------------

// Nothing at the path: the store is empty. Every other failure is an error.
bool is_absence(int error) {
    return error == ENOENT || error == ENOTDIR;
}

Error read_failed(const fs::path& file, const std::string& reason) {
    return err("read " + display_path(file) + " failed: " + reason);
}

const SnapshotPtr& empty_snapshot() {
    // Never destroyed: the gateway's connections read the store on the io
    // threads, which go on running while a process that returns from main
    // destroys its statics.
    static const SnapshotPtr* empty = new SnapshotPtr(std::make_shared<const Snapshot>());
    return *empty;
}

// Any JSON object whose values are all strings; everything else, a leading
// byte order mark included, counts as no secrets.
SecretMap parse_secrets(const std::string& text) {
    if (text.starts_with("\xEF\xBB\xBF")) return {};
    Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) return {};
    SecretMap secrets;
    for (const auto& [name, value] : document.items()) {
        if (!value.is_string()) return {};
        secrets[name] = value.get<std::string>();
    }
    return secrets;
}

struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};

// Reads and parses the file now. Its identity is taken before its content,
// so content that changes meanwhile is newer than the identity and is read
// again next time.
Result<SnapshotPtr> read_snapshot(const fs::path& file) {
    std::int64_t started = stamp_clock_now();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (is_absence(error)) return empty_snapshot();
        return read_failed(file, os_error(error));
    }
    Descriptor descriptor{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return read_failed(file, os_error(errno));

    std::string text;
    text.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 4096);
    std::size_t used = 0;
    for (;;) {
        if (used == text.size()) text.resize(text.size() * 2);
        ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return read_failed(file, os_error(errno));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    text.resize(used);
    if (!is_valid_utf8(text)) return read_failed(file, "stream did not contain valid UTF-8");

    auto snapshot = std::make_shared<Snapshot>();
    snapshot->secrets = parse_secrets(text);
    snapshot->identity = identity_of(info);
    snapshot->reusable = reusable(*snapshot->identity, started);
    return SnapshotPtr(std::move(snapshot));
}

// ---- The stores -----------------------------------------------------------------

// Every store made so far, newest first. Nodes are added with one
// compare-and-swap and never removed, so finding a store takes no lock.
struct StoreNode {
    Store store;
    StoreNode* next;
};
std::atomic<StoreNode*> stores{nullptr};

const Store& store_at(const fs::path& file) {
    StoreNode* head = stores.load(std::memory_order_acquire);
    for (StoreNode* node = head; node; node = node->next)
        if (node->store.file() == file) return node->store;
    auto* fresh = new StoreNode{Store(file), head};
    while (!stores.compare_exchange_weak(fresh->next, fresh, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
        // Someone added stores meanwhile: one of them may be this file's.
        for (StoreNode* node = fresh->next; node != head; node = node->next) {
            if (node->store.file() == file) {
                delete fresh;
                return node->store;
            }
        }
        head = fresh->next;
    }
    return fresh->store;
}

// ---- Writing --------------------------------------------------------------------

Status write_secrets(const Environment& env, const Store& store, SecretMap secrets) {
    std::string text;
    try {
        Json document = Json::object();
        for (const auto& [name, value] : secrets) document[name] = value;
        text = document.dump(2);
    } catch (const Json::exception&) {
        // The library's own text quotes the offending bytes, which would put
        // part of a secret into the message.
        return err("serialize credentials failed: a stored text is not valid UTF-8");
    }
    auto dir = backup::data_dir(env);
    if (!dir) return Error{dir.error()};
    text += '\n';
    std::int64_t started = stamp_clock_now();
    if (Status written = backup::atomic_write(store.file(), text); !written) return written;

    // What this process has just written is the store's content now.
    struct stat info {};
    if (::stat(store.file().c_str(), &info) == 0) {
        auto snapshot = std::make_shared<Snapshot>();
        snapshot->secrets = std::move(secrets);
        snapshot->identity = identity_of(info);
        snapshot->reusable = reusable(*snapshot->identity, started);
        store.publish(std::move(snapshot));
    }
    return {};
}

// One read-modify-write under SECRETS_LOCK: change edits the secrets and
// tells whether the file is to be written. A file that cannot be read is
// never rewritten: its read error is returned instead.
template <class Change>
Status rewrite_secrets(const Environment& env, Change&& change) {
    Result<const Store*> store = store_for(env);
    if (!store) return Error{store.error()};
    Status result;
    bool ran = with_secrets_lock([&] {
        Result<SnapshotPtr> current = (*store)->read();
        if (!current) {
            result = Error{current.error()};
            return;
        }
        SecretMap secrets = (*current)->secrets;
        if (change(secrets)) result = write_secrets(env, **store, std::move(secrets));
    });
    if (!ran) return err(kPoisoned);
    return result;
}

}  // namespace

const std::string* Snapshot::find(std::string_view name) const {
    auto it = secrets.find(name);
    return it == secrets.end() ? nullptr : &it->second;
}

Result<SnapshotPtr> Store::read() const {
    if (secrets_lock().poisoned.load(std::memory_order_acquire)) return err(kPoisoned);
    struct stat info {};
    if (::stat(file_.c_str(), &info) != 0) {
        int error = errno;
        if (is_absence(error)) return empty_snapshot();
        return read_failed(file_, os_error(error));
    }
    SnapshotPtr current = current_.load(std::memory_order_acquire);
    if (current && current->reusable && current->identity == identity_of(info)) return current;

    Result<SnapshotPtr> fresh = read_snapshot(file_);
    if (fresh && (*fresh)->reusable) {
        // Only over the snapshot this read found: a writer's newer one stays.
        current_.compare_exchange_strong(current, *fresh, std::memory_order_acq_rel);
    }
    return fresh;
}

void Store::publish(SnapshotPtr snapshot) const {
    current_.store(std::move(snapshot), std::memory_order_release);
}

Result<const Store*> store_for(const Environment& env) {
    auto dir = backup::data_dir_location(env);
    if (!dir) return Error{dir.error()};
    return &store_at(*dir / kCredentialsFile);
}

std::optional<std::string> get_secret(const Environment& env, std::string_view name) {
    Result<const Store*> store = store_for(env);
    if (!store) return std::nullopt;
    Result<SnapshotPtr> snapshot = (*store)->read();
    if (!snapshot) return std::nullopt;
    if (const std::string* value = (*snapshot)->find(name)) return *value;
    return std::nullopt;
}

Status set_secret(const Environment& env, std::string_view name, const std::string& value) {
    return rewrite_secrets(env, [&](SecretMap& secrets) {
        secrets.insert_or_assign(std::string(name), value);
        return true;
    });
}

void clear_secret(const Environment& env, std::string_view name) {
    (void)rewrite_secrets(env, [&](SecretMap& secrets) {
        auto it = secrets.find(name);
        if (it == secrets.end()) return false;
        secrets.erase(it);
        return true;
    });
}

Result<std::string> ensure_gateway_token(const Environment& env) {
    // One locked section for the lookup and the store, so that two first
    // callers at once end up with the same token.
    Result<std::string> token = err(kPoisoned);
    Status stored = rewrite_secrets(env, [&](SecretMap& secrets) {
        if (const auto it = secrets.find(kGatewayToken); it != secrets.end()) {
            token = it->second;
            return false;
        }
        Result<std::string> random = random_b64(kGatewayTokenBytes);
        if (!random) {
            token = Error{random.error()};
            return false;
        }
        token = std::string(kGatewayTokenPrefix) + *random;
        secrets.insert_or_assign(std::string(kGatewayToken), *token);
        return true;
    });
    if (!stored) return Error{stored.error()};
    return token;
}

void clear_all(const Environment& env) {
    (void)rewrite_secrets(env, [](SecretMap& secrets) {
        bool removed = false;
        for (std::string_view name : {kDeviceToken, kDeviceEmail, kApiKey, kGatewayToken}) {
            if (auto it = secrets.find(name); it != secrets.end()) {
                secrets.erase(it);
                removed = true;
            }
        }
        return removed;
    });
}

Status replace_session(const Environment& env, const std::string& device_token,
                       const std::string& email) {
    return rewrite_secrets(env, [&](SecretMap& secrets) {
        secrets.insert_or_assign(std::string(kDeviceToken), device_token);
        secrets.insert_or_assign(std::string(kDeviceEmail), email);
        for (std::string_view name : {kApiKey, kGatewayToken}) {
            if (auto it = secrets.find(name); it != secrets.end()) secrets.erase(it);
        }
        return true;
    });
}

}  // namespace kelvara::secrets
