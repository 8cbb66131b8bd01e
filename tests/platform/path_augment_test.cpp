// The PATH rewrite: component order, repeats, empty and unset PATH, and the
// cell it is written to.
#include "platform/path_augment.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/path_order.hpp"
#include "support/test_environment.hpp"

namespace kelvara::installer {
namespace {

// The system folders passed straight to augmented_path; augment_path places them under the
// environment's root instead, as the cell test shows.
const std::array<std::string, 2> kSystem{"/opt/homebrew/bin", "/usr/local/bin"};

// The home folders added for home /Users/u, already in component order, so each expected value
// begins with them.
const std::string kHomeFolders =
    "/Users/u/.claude/local:/Users/u/.grok/bin:/Users/u/.kimi-code/bin:/Users/u/.local/bin:"
    "/Users/u/.local/node/bin:/Users/u/.minimax-code/bin:/Users/u/.npm/bin:"
    "/Users/u/.npm-global/bin:/Users/u/.opencode/bin:/Users/u/bin";

// Home folders, system folders and PATH entries merge into one list sorted by
// compare_path_components; of entries that compare equal the earlier stays, home and system ahead
// of PATH, so /usr/local/bin/ yields to the system /usr/local/bin while /usr//bin/ keeps its place
// over the later /usr/bin.
TEST(AugmentPath, MergesSortsByComponentsAndDropsRepeats) {
    struct Case {
        const char* what;
        std::optional<std::string> path;
        std::string expected;
    };
    // An empty entry sorts first because "" compares below "/", which gives the leading colon in
    // the empty and unset cases.
    const Case cases[] = {
        {"plain PATH; .npm sorts before .npm-global", "/usr/bin:/bin",
         kHomeFolders + ":/bin:/opt/homebrew/bin:/usr/bin:/usr/local/bin"},
        {"a trailing slash is the same folder; the first one stays", "/usr/local/bin/:/usr/bin",
         kHomeFolders + ":/opt/homebrew/bin:/usr/bin:/usr/local/bin"},
        {"doubled and trailing slashes", "/usr//bin/:/usr/bin",
         kHomeFolders + ":/opt/homebrew/bin:/usr//bin/:/usr/local/bin"},
        {"the user's order does not survive", "/usr/local/bin:/Users/u/bin:/bin",
         kHomeFolders + ":/bin:/opt/homebrew/bin:/usr/local/bin"},
        {"relative entries sort after absolute ones", "bin:/bin",
         kHomeFolders + ":/bin:/opt/homebrew/bin:/usr/local/bin:bin"},
        {"an empty PATH yields one empty entry, first", "",
         ":" + kHomeFolders + ":/opt/homebrew/bin:/usr/local/bin"},
        {"an unset PATH counts as empty", std::nullopt,
         ":" + kHomeFolders + ":/opt/homebrew/bin:/usr/local/bin"},
        {"empty entries of a set PATH collapse into one",
         "/bin::/bin:", ":" + kHomeFolders + ":/bin:/opt/homebrew/bin:/usr/local/bin"},
    };
    for (const Case& c : cases) {
        auto result = augmented_path("/Users/u", kSystem, c.path);
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(*result, c.expected) << c.what;
        // A second rewrite changes nothing.
        EXPECT_EQ(augmented_path("/Users/u", kSystem, *result), *result) << c.what;
    }
}

// An empty home adds no home folders, leaving only the system folders merged with PATH.
TEST(AugmentPath, UnknownHomeLeavesTheHomeFoldersOut) {
    EXPECT_EQ(augmented_path({}, kSystem, std::string("/usr/bin")),
              "/opt/homebrew/bin:/usr/bin:/usr/local/bin");
}

// A home holding a colon would give folders that split apart once joined, so the rewrite returns
// no value.
TEST(AugmentPath, AnEntryWithAColonCannotBeJoined) {
    EXPECT_FALSE(augmented_path("/Users/a:b", kSystem, std::string("/usr/bin")));
}

// augment_path reads PATH from env.vars and writes the result back; root /root prefixes only the
// system folders, while the home folders stay as they are.
TEST(AugmentPath, RewritesTheCellWithTheSystemFoldersUnderTheRoot) {
    auto env = test::mac_test_env("/Users/u", "/root", {{"PATH", "/usr/bin"}});
    augment_path(env);
    EXPECT_EQ(*env.vars->get("PATH"),
              kHomeFolders + ":/root/opt/homebrew/bin:/root/usr/local/bin:/usr/bin");

    // A home that cannot be joined leaves PATH as it was.
    auto bad = test::mac_test_env("/Users/a:b", "", {{"PATH", "/usr/bin"}});
    // When the rewrite fails, the cell keeps its old value.
    augment_path(bad);
    EXPECT_EQ(*bad.vars->get("PATH"), "/usr/bin");
}

// Four threads each rewrite and read PATH 500 times; because a second rewrite changes nothing, any
// value other than before or after, or any PATH= snapshot entry other than after, marks a torn
// write.
TEST(AugmentPath, ConcurrentReadersSeeOneCompleteValue) {
    auto env = test::mac_test_env("/Users/u", "", {{"PATH", "/usr/bin:/bin"}});
    const std::string before = "/usr/bin:/bin";
    // With an empty root the system folders stay as in kSystem, so this direct call gives the
    // value augment_path must end with.
    const std::string after = *augmented_path("/Users/u", kSystem, before);
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int k = 0; k < 500; ++k) {
                augment_path(env);
                std::string seen = *env.vars->get("PATH");
                if (seen != before && seen != after) torn = true;
                for (const std::string& entry : env.vars->snapshot())
                    if (entry.starts_with("PATH=") && entry != "PATH=" + after) torn = true;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(*env.vars->get("PATH"), after);
}

// compare_path_components returns -1, 0 or 1 and is checked both ways round, so each case also
// proves the reverse sign.
TEST(PathOrder, ComparesByComponents) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Empty and "." components are ignored, absolute sorts before relative, and "./bin" and
    // "../bin" before "bin"; .npm precedes .npm-global because the shorter component is a prefix,
    // whereas a plain string compare puts '-' (0x2D) before '/' (0x2F); "/B" precedes "/a" since
    // byte 0x42 is below 0x61.
    const Case cases[] = {
        {"", "/", -1},
        {"/", "/a", -1},
        {"/zzz", "/a/b", 1},
        {"/Users/u/.npm/bin", "/Users/u/.npm-global/bin", -1},
        {"/usr", "/usr/bin", -1},
        {"/usr/bin", "/usr//bin/", 0},
        {"/usr/./bin", "/usr/bin", 0},
        {"/bin", "bin", -1},
        {"./bin", "bin", -1},
        {"../bin", "bin", -1},
        {"/B", "/a", -1},  // bytes, not letters
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare_path_components(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(compare_path_components(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

}  // namespace
}  // namespace kelvara::installer
