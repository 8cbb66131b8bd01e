// The credential store over a temporary HOME: file layout, tolerant reading,
// unreadable files, the gateway token and concurrent callers.
#include "auth/secrets.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "backup/fixture.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;
using namespace kelvara::secrets;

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
    auto nanos = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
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
TEST_F(SecretsTest, ReadsDoNotWaitForWrites) {
    ASSERT_TRUE(set_secret(env, kApiKey, "k"));
    TempDir other_home;
    Environment other = home_env(other_home.path());
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> writing = true;
    std::vector<std::vector<Clock::duration>> write_times(4);
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; writing; ++i) {
                auto start = Clock::now();
                EXPECT_TRUE(set_secret(other, "w" + std::to_string(w), std::to_string(i)));
                write_times[w].push_back(Clock::now() - start);
            }
        });
    }
    std::vector<Clock::duration> read_times;
    auto until = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < until) {
        auto start = Clock::now();
        EXPECT_EQ(get_secret(env, kApiKey), "k");
        read_times.push_back(Clock::now() - start);
        std::this_thread::yield();
    }
    writing = false;
    for (auto& t : writers) t.join();

    std::vector<Clock::duration> all_writes;
    for (const auto& times : write_times)
        all_writes.insert(all_writes.end(), times.begin(), times.end());
    ASSERT_FALSE(all_writes.empty());
    std::sort(all_writes.begin(), all_writes.end());
    std::sort(read_times.begin(), read_times.end());
    auto write_median = all_writes[all_writes.size() / 2];
    auto read_p999 = read_times[read_times.size() * 999 / 1000];
    using us = std::chrono::microseconds;
    EXPECT_LT(read_p999, write_median)
        << "read p99.9 " << std::chrono::duration_cast<us>(read_p999).count()
        << " µs, median write " << std::chrono::duration_cast<us>(write_median).count()
        << " µs over " << read_times.size() << " reads and " << all_writes.size() << " writes";
}

}  // namespace
}  // namespace kelvara::test
