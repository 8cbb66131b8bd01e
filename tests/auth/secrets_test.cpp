// The credential store over a temporary HOME: file layout, tolerant reading,
// unreadable files, the gateway token and concurrent callers.
#include "auth/secrets.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "backup/fixture.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;
using namespace kelvara::secrets;

// A writer held inside fsync: while armed, the first fsync of any thread
// waits until it is released (or until a limit no read can come near, so
// that a read that waits for the writer shows as a failure, not a hang).
class FsyncHold {
public:
    void arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
        held_ = false;
        released_ = false;
        released_by_limit_ = false;
    }
    // Called from fsync: holds the caller when armed, once.
    void hold_here() {
        std::unique_lock lock(mutex_);
        if (!armed_) return;
        armed_ = false;
        held_ = true;
        changed_.notify_all();
        if (!changed_.wait_for(lock, kLimit, [&] { return released_; })) {
            released_by_limit_ = true;
            released_ = true;
            changed_.notify_all();
        }
    }
    bool wait_until_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kLimit, [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // True when release() let the writer go, false when the limit did.
    bool wait_until_released() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return released_; });
        return !released_by_limit_;
    }

private:
    static constexpr std::chrono::seconds kLimit{60};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool held_ = false;
    bool released_ = false;
    bool released_by_limit_ = false;
};

FsyncHold& fsync_hold() {
    static FsyncHold instance;
    return instance;
}

class SecretsTest : public ::testing::Test {
protected:
    fs::path data() const { return home.path() / "Library/Application Support/Kelvara Desktop"; }
    fs::path file() const { return data() / "credentials.json"; }
    std::string content() const { return read_file(file()); }

    TempDir home;
    Environment env = home_env(home.path());
};

TEST_F(SecretsTest, NoFileReadsAsEmptyAndTheFirstStoreCreatesIt) {
    EXPECT_FALSE(get_secret(env, kApiKey));
    clear_secret(env, kApiKey);
    EXPECT_FALSE(fs::exists(file()));

    ASSERT_TRUE(set_secret(env, kApiKey, "sk-1"));
    EXPECT_EQ(content(), "{\n  \"api-key\": \"sk-1\"\n}\n");
    EXPECT_EQ(mode_of(file()), 0600);
    EXPECT_EQ(mode_of(data()), 0700);
    EXPECT_EQ(get_secret(env, kApiKey), "sk-1");
    EXPECT_FALSE(get_secret(env, "API-KEY"));  // names match exactly
}

TEST_F(SecretsTest, LayoutIsSortedTwoSpaceUtf8WithTrailingNewline) {
    ASSERT_TRUE(set_secret(env, kGatewayToken, "zvg_x"));
    ASSERT_TRUE(set_secret(env, kDeviceEmail, "j\xC3\xB6rg@example.com"));
    ASSERT_TRUE(set_secret(env, kApiKey, "first"));
    ASSERT_TRUE(set_secret(env, kApiKey, "quote\" slash\\ line\n tab\t ctl\x01"));
    ASSERT_TRUE(set_secret(env, "Zeta", "upper case sorts first"));
    EXPECT_EQ(content(),
              "{\n"
              "  \"Zeta\": \"upper case sorts first\",\n"
              "  \"api-key\": \"quote\\\" slash\\\\ line\\n tab\\t ctl\\u0001\",\n"
              "  \"device-email\": \"j\xC3\xB6rg@example.com\",\n"
              "  \"gateway-token\": \"zvg_x\"\n"
              "}\n");
    EXPECT_EQ(get_secret(env, kApiKey), "quote\" slash\\ line\n tab\t ctl\x01");

    for (auto name : {"Zeta", "api-key", "device-email"}) clear_secret(env, name);
    clear_secret(env, kGatewayToken);
    EXPECT_EQ(content(), "{}\n");
}

// What an existing file reads as, and what the next store makes of it.
TEST_F(SecretsTest, ExistingFileContentTable) {
    struct Case {
        const char* name;
        std::string before;
        std::optional<std::string> api_key;  // get_secret("api-key") before storing
        std::string after;                   // the file after set_secret("device-token", "t")
    } cases[] = {
        {"other layout, unknown names kept", "{\"zeta\":\"z\",\"api-key\":\"k\"}", "k",
         "{\n  \"api-key\": \"k\",\n  \"device-token\": \"t\",\n  \"zeta\": \"z\"\n}\n"},
        {"a name twice: the last counts", "{\"api-key\":\"one\", \"api-key\":\"two\"}", "two",
         "{\n  \"api-key\": \"two\",\n  \"device-token\": \"t\"\n}\n"},
        {"not JSON", "{not json", std::nullopt, "{\n  \"device-token\": \"t\"\n}\n"},
        {"empty file", "", std::nullopt, "{\n  \"device-token\": \"t\"\n}\n"},
        {"white space only", " \n", std::nullopt, "{\n  \"device-token\": \"t\"\n}\n"},
        {"byte order mark", "\xEF\xBB\xBF{\"api-key\":\"k\"}", std::nullopt,
         "{\n  \"device-token\": \"t\"\n}\n"},
        {"a number value", "{\"api-key\":\"k\",\"count\":5}", std::nullopt,
         "{\n  \"device-token\": \"t\"\n}\n"},
        {"a null value", "{\"api-key\":null}", std::nullopt, "{\n  \"device-token\": \"t\"\n}\n"},
        {"an object value", "{\"api-key\":{\"v\":\"k\"}}", std::nullopt,
         "{\n  \"device-token\": \"t\"\n}\n"},
        {"an array", "[\"api-key\"]", std::nullopt, "{\n  \"device-token\": \"t\"\n}\n"},
        {"trailing text", "{\"api-key\":\"k\"} x", std::nullopt,
         "{\n  \"device-token\": \"t\"\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file(), c.before);
        EXPECT_EQ(get_secret(env, kApiKey), c.api_key);
        ASSERT_TRUE(set_secret(env, kDeviceToken, "t"));
        EXPECT_EQ(content(), c.after);
    }
}

TEST_F(SecretsTest, ClearingAnAbsentNameWritesNothing) {
    write_file(file(), "{\"api-key\":\"k\"}");
    clear_secret(env, kDeviceToken);
    EXPECT_EQ(content(), "{\"api-key\":\"k\"}");
    clear_secret(env, kApiKey);
    EXPECT_EQ(content(), "{}\n");
}

// A file that exists but cannot be read is never replaced: storing fails
// with the read error, reading finds nothing and clearing does nothing.
TEST_F(SecretsTest, UnreadableFileIsLeftAlone) {
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;
    };
    std::vector<Case> cases = {
        {"not UTF-8", [&] { write_file(file(), "{\"api-key\":\"k\xFF\"}"); },
         "read " + file().native() + " failed: stream did not contain valid UTF-8"},
        {"a folder", [&] { fs::create_directories(file()); },
         "read " + file().native() + " failed: Is a directory (os error 21)"},
    };
    if (::geteuid() != 0) {
        cases.push_back({"no read permission",
                         [&] {
                             write_file(file(), "{\"api-key\":\"k\"}");
                             fs::permissions(file(), fs::perms::none);
                         },
                         "read " + file().native() + " failed: Permission denied (os error 13)"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(data(), ec);
        fs::create_directories(data());
        c.make();
        std::string before = fs::is_regular_file(file()) ? content() : "";

        EXPECT_EQ(set_secret(env, kApiKey, "new").error(), c.error);
        EXPECT_EQ(ensure_gateway_token(env).error(), c.error);
        EXPECT_FALSE(get_secret(env, kApiKey));
        clear_secret(env, kApiKey);
        clear_all(env);
        EXPECT_EQ(replace_session(env, "t", "e").error(), c.error);
        if (fs::is_regular_file(file())) {
            fs::permissions(file(), fs::perms(0600));
            EXPECT_EQ(content(), before);
        } else {
            EXPECT_TRUE(fs::is_directory(file()));
        }
    }
}

TEST_F(SecretsTest, SymlinkedFileStaysALink) {
    fs::create_directories(data());
    write_file(home / "elsewhere/creds.json", "{\"api-key\":\"k\"}");
    fs::create_symlink(home / "elsewhere/creds.json", file());
    ASSERT_TRUE(set_secret(env, kDeviceEmail, "a@b.c"));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(read_file(home / "elsewhere/creds.json"),
              "{\n  \"api-key\": \"k\",\n  \"device-email\": \"a@b.c\"\n}\n");
}

TEST_F(SecretsTest, GatewayTokenIsCreatedOnceAndKeptWhateverItsForm) {
    auto token = ensure_gateway_token(env);
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(token->size(), 47u);
    EXPECT_TRUE(token->starts_with("zvg_"));
    EXPECT_EQ(token->find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 4),
              std::string::npos);
    EXPECT_EQ(get_secret(env, kGatewayToken), *token);
    EXPECT_EQ(*ensure_gateway_token(env), *token);

    ASSERT_TRUE(set_secret(env, kGatewayToken, "hand-made"));
    EXPECT_EQ(*ensure_gateway_token(env), "hand-made");
}

TEST_F(SecretsTest, ConcurrentFirstCallersShareOneGatewayToken) {
    for (int round = 0; round < 5; ++round) {
        clear_secret(env, kGatewayToken);
        constexpr int kThreads = 8;
        std::vector<std::string> tokens(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] { tokens[i] = ensure_gateway_token(env).value(); });
        for (auto& t : threads) t.join();
        for (const auto& t : tokens) EXPECT_EQ(t, tokens[0]);
        EXPECT_EQ(get_secret(env, kGatewayToken), tokens[0]);
    }
}

TEST_F(SecretsTest, ConcurrentStoresOfDifferentNamesAreAllKept) {
    constexpr int kThreads = 8, PER_THREAD = 10;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < PER_THREAD; ++k) {
                std::string name = "n" + std::to_string(i) + "-" + std::to_string(k);
                EXPECT_TRUE(set_secret(env, name, name));
            }
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i)
        for (int k = 0; k < PER_THREAD; ++k) {
            std::string name = "n" + std::to_string(i) + "-" + std::to_string(k);
            EXPECT_EQ(get_secret(env, name), name);
        }
    EXPECT_TRUE(temp_leftovers(home.path()).empty());
}

TEST_F(SecretsTest, ReplaceSessionSwapsAccountsInOneWrite) {
    write_file(file(),
               "{\"api-key\":\"old-key\",\"gateway-token\":\"zvg_old\",\"device-token\":\"old\","
               "\"device-email\":\"old@x\",\"other\":\"kept\"}");
    ASSERT_TRUE(replace_session(env, "new-token", "new@x"));
    EXPECT_EQ(content(),
              "{\n  \"device-email\": \"new@x\",\n  \"device-token\": \"new-token\",\n"
              "  \"other\": \"kept\"\n}\n");
}

TEST_F(SecretsTest, ClearAllRemovesTheFourSecretsOnly) {
    ASSERT_TRUE(replace_session(env, "t", "e@x"));
    ASSERT_TRUE(set_secret(env, kApiKey, "k"));
    ASSERT_TRUE(ensure_gateway_token(env));
    ASSERT_TRUE(set_secret(env, "other", "kept"));
    clear_all(env);
    EXPECT_EQ(content(), "{\n  \"other\": \"kept\"\n}\n");
}

// A path that exists but cannot be inspected is an error, not an empty
// store: a store there would otherwise replace whatever the file holds.
TEST_F(SecretsTest, FileThatCannotBeInspectedIsAnErrorNotAnEmptyStore) {
    fs::create_directories(data());
    fs::create_symlink(file(), file());  // a link to itself
    std::string error =
        "read " + file().native() + " failed: Too many levels of symbolic links (os error 40)";
    EXPECT_EQ(set_secret(env, kApiKey, "new").error(), error);
    EXPECT_EQ(ensure_gateway_token(env).error(), error);
    EXPECT_EQ(replace_session(env, "t", "e").error(), error);
    EXPECT_FALSE(get_secret(env, kApiKey));
    clear_all(env);
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), file());
}

// Reads keep one parsed snapshot while the file is unchanged, but a snapshot
// taken within the clock step that stamps the file's times is never used
// again: a rewrite in that step could leave every time, the size and the
// inode as they were.
TEST_F(SecretsTest, SnapshotIsReusedOnlyOnceTheFileIsOlderThanItsTimestampStep) {
    const Store* store = *store_for(env);
    timespec step{};
    ASSERT_EQ(::clock_getres(CLOCK_REALTIME_COARSE, &step), 0);
    auto nanos = [](const timespec& t) {
        return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
    };
    int within_step = 0;
    for (int i = 0; i < 20; ++i) {
        std::string value = "k" + std::to_string(i % 10);  // the same size every time
        write_file(file(), "{\"api-key\":\"" + value + "\"}");
        SnapshotPtr first = *store->read();
        SnapshotPtr second = *store->read();
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        struct stat info {};
        ASSERT_EQ(::stat(file().c_str(), &info), 0);
        EXPECT_EQ(*second->find(kApiKey), value);
        if (nanos(now) - std::max(nanos(info.st_mtim), nanos(info.st_ctim)) <
            std::max<std::int64_t>(nanos(step), 1'000'000)) {
            ++within_step;
            EXPECT_NE(first, second) << "round " << i;
        }
    }
    EXPECT_GT(within_step, 0);

    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SnapshotPtr first = *store->read();
    SnapshotPtr second = *store->read();
    EXPECT_EQ(first, second);
    EXPECT_EQ(*second->find(kApiKey), "k9");
}

// Sign-out clears the session in one write, so a sign-in at the same time
// lands whole before or after it, and no reader ever sees a half-cleared
// session: never a device token without its e-mail, nor a key without a
// device token.
TEST_F(SecretsTest, SignOutRacingSignInNeverLeavesATokenWithoutItsEmail) {
    auto torn = [](const Snapshot& s) {
        bool token = s.find(kDeviceToken), email = s.find(kDeviceEmail);
        bool keys = s.find(kApiKey) || s.find(kGatewayToken);
        return token != email || (keys && !token);
    };
    std::atomic<bool> done = false;
    std::atomic<int> torn_reads = 0;
    std::thread reader([&] {
        const Store* store = *store_for(env);
        while (!done) {
            Result<SnapshotPtr> now = store->read();
            if (now && torn(**now)) ++torn_reads;
        }
    });
    for (int round = 0; round < 30; ++round) {
        ASSERT_TRUE(replace_session(env, "t0", "a@x"));
        ASSERT_TRUE(set_secret(env, kApiKey, "k"));
        ASSERT_TRUE(set_secret(env, kGatewayToken, "zvg_x"));
        std::atomic<int> ready = 0;
        std::thread sign_in([&] {
            ++ready;
            while (ready < 2) {
            }
            EXPECT_TRUE(replace_session(env, "t" + std::to_string(round), "b@x"));
        });
        ++ready;
        while (ready < 2) {
        }
        clear_all(env);
        sign_in.join();
        EXPECT_FALSE(torn(**(*store_for(env))->read())) << "round " << round << ": " << content();
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn_reads, 0);
}

// Readers never queue behind a writer's synced write: while four threads
// rewrite another home's credentials back to back, no read of this home's
// unchanged file takes as long as a typical write.
// Reads take no lock: a writer held inside the fsync of its new file, with
// the writers' lock in hand, does not keep a read from answering. The read
// must finish while the writer is still held; were reads to take the
// writers' lock, the writer would be let go only by the hold's own time
// limit, after which the read would finish and the test fails.
TEST_F(SecretsTest, ReadsDoNotWaitForWrites) {
    ASSERT_TRUE(set_secret(env, kApiKey, "old"));
    FsyncHold& hold = fsync_hold();
    hold.arm();
    std::thread writer([&] { EXPECT_TRUE(set_secret(env, kApiKey, "new")); });
    ASSERT_TRUE(hold.wait_until_held()) << "the writer never reached its fsync";

    std::atomic<bool> read_done = false;
    std::optional<std::string> read;
    std::thread reader([&] {
        read = get_secret(env, kApiKey);
        read_done = true;
        hold.release();
    });
    bool released_by_read = hold.wait_until_released();
    reader.join();
    writer.join();
    EXPECT_TRUE(released_by_read) << "the read waited for the writer";
    EXPECT_EQ(read, "old");  // the writer had not renamed its file yet
    EXPECT_EQ(get_secret(env, kApiKey), "new");
}

}  // namespace
}  // namespace kelvara::test

// fsync of this test program stands in front of the C library's, so that a
// test can hold a writer inside it.
extern "C" int fsync(int fd) {
    static auto next = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    kelvara::test::fsync_hold().hold_here();
    return next(fd);
}

namespace kelvara::test {
namespace {

const Store* g_ending_store = nullptr;

// Runs after the statics made since it was registered are destroyed: a
// read of a store whose file is absent still answers an empty store.
void read_while_ending() {
    Result<SnapshotPtr> read = g_ending_store->read();
    std::_Exit(read && (*read)->secrets.empty() ? 0 : 3);
}

// The gateway's connections read the store on io threads that are never
// stopped, so a read can come while a process that returned from main
// destroys its statics (a test binary does). The read of an absent file
// must not touch an object destroyed by then; under the sanitizers such a
// use aborts the process.
TEST(SecretsWhileEnding, AReadAfterStaticsAreDestroyedStillAnswersEmpty) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static const Environment env = home_env("/nonexistent/kelvara-ending-home");
            g_ending_store = *store_for(env);
            // Registered before the first read makes the store's statics,
            // so it runs after they are destroyed.
            std::atexit(read_while_ending);
            (void)g_ending_store->read();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelvara::test
