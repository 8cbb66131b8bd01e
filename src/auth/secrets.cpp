// The credential store. The file is the only state: every operation reads it
// again under SECRETS_LOCK, and every change rewrites it whole through the
// atomic private write.
#include "auth/secrets.hpp"

#include <map>
#include <mutex>

#include "auth/random.hpp"
#include "backup/atomic_write.hpp"
#include "backup/data_dir.hpp"
#include "lib/file_io.hpp"
#include "backup/private_file.hpp"
#include "lib/json.hpp"

namespace kelvara::secrets {
namespace {

using SecretMap = std::map<std::string, std::string>;

constexpr const char* CREDENTIALS_FILE = "credentials.json";
constexpr const char* POISONED = "credential store is poisoned";
constexpr std::string_view GATEWAY_TOKEN_PREFIX = "zvg_";
constexpr std::size_t GATEWAY_TOKEN_BYTES = 32;

// SECRETS_LOCK: one process-wide lock. An exception escaping a locked section
// poisons it for the rest of the process: the file may then be in a state no
// operation expected, so nothing touches it again.
struct SecretsLock {
    std::mutex mutex;
    bool poisoned = false;  // guarded by mutex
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
    if (lock.poisoned) return false;
    try {
        body();
        return true;
    } catch (...) {
        lock.poisoned = true;
        return false;
    }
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

// The stored secrets. Reads only: a data directory that does not exist yet
// holds no file, and creating it is left to the writes.
Result<SecretMap> read_secrets(const Environment& env) {
    auto dir = backup::data_dir_location(env);
    if (!dir) return Error{dir.error()};
    std::filesystem::path path = *dir / CREDENTIALS_FILE;
    if (!exists_following_links(path)) return SecretMap{};
    auto text = read_text(path);
    if (!text) return Error{text.error()};
    return parse_secrets(*text);
}

Status write_secrets(const Environment& env, const SecretMap& secrets) {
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
    return backup::atomic_write(*dir / CREDENTIALS_FILE, text);
}

// One read-modify-write under SECRETS_LOCK. A file that cannot be read is
// never rewritten: its read error is returned instead.
template <class Change>
Status rewrite_secrets(const Environment& env, Change&& change) {
    Status result;
    bool ran = with_secrets_lock([&] {
        auto secrets = read_secrets(env);
        if (!secrets) {
            result = Error{secrets.error()};
            return;
        }
        change(*secrets);
        result = write_secrets(env, *secrets);
    });
    if (!ran) return err(POISONED);
    return result;
}

}  // namespace

std::optional<std::string> get_secret(const Environment& env, std::string_view name) {
    std::optional<std::string> found;
    with_secrets_lock([&] {
        auto secrets = read_secrets(env);
        if (!secrets) return;
        if (auto it = secrets->find(std::string(name)); it != secrets->end())
            found = std::move(it->second);
    });
    return found;
}

Status set_secret(const Environment& env, std::string_view name, const std::string& value) {
    return rewrite_secrets(env, [&](SecretMap& secrets) { secrets[std::string(name)] = value; });
}

void clear_secret(const Environment& env, std::string_view name) {
    with_secrets_lock([&] {
        auto secrets = read_secrets(env);
        if (!secrets) return;
        if (secrets->erase(std::string(name)) == 0) return;
        (void)write_secrets(env, *secrets);
    });
}

Result<std::string> ensure_gateway_token(const Environment& env) {
    // One locked section for the lookup and the store, so that two first
    // callers at once end up with the same token.
    Result<std::string> result = err(POISONED);
    bool ran = with_secrets_lock([&] {
        auto secrets = read_secrets(env);
        if (!secrets) {
            result = Error{secrets.error()};
            return;
        }
        if (auto it = secrets->find(std::string(GATEWAY_TOKEN)); it != secrets->end()) {
            result = it->second;
            return;
        }
        auto random = random_b64(GATEWAY_TOKEN_BYTES);
        if (!random) {
            result = Error{random.error()};
            return;
        }
        std::string token = std::string(GATEWAY_TOKEN_PREFIX) + *random;
        (*secrets)[std::string(GATEWAY_TOKEN)] = token;
        if (Status written = write_secrets(env, *secrets); !written) {
            result = Error{written.error()};
            return;
        }
        result = std::move(token);
    });
    if (!ran) return err(POISONED);
    return result;
}

void clear_all(const Environment& env) {
    for (std::string_view name : {DEVICE_TOKEN, DEVICE_EMAIL, API_KEY, GATEWAY_TOKEN})
        clear_secret(env, name);
}

Status replace_session(const Environment& env, const std::string& device_token,
                       const std::string& email) {
    return rewrite_secrets(env, [&](SecretMap& secrets) {
        secrets[std::string(DEVICE_TOKEN)] = device_token;
        secrets[std::string(DEVICE_EMAIL)] = email;
        secrets.erase(std::string(API_KEY));
        secrets.erase(std::string(GATEWAY_TOKEN));
    });
}

}  // namespace kelvara::secrets
