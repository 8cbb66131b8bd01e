// Strict semantic versions: what parses, what is refused, and precedence.
#include "update/semantic_version.hpp"

#include <gtest/gtest.h>

namespace kelvara::update {
namespace {

TEST(SemanticVersion, ParsesStrictVersionsOnly) {
    struct Row {
        const char* text;
        bool ok;
    };
    const Row rows[] = {
        {"0.2.6", true},
        {"20.11.1", true},
        {"1.0.0-rc.1", true},
        {"1.0.0+build.7", true},
        {"1.0.0-a-b.0+x", true},
        {"1.0.0+001", true},
        {"20", false},
        {"20.1", false},
        {"0.3", false},
        {"01.0.0", false},
        {"1.0.0-01", false},
        {"1.0.0-", false},
        {"1.0.0-a..b", false},
        {"1.0.0+", false},
        {" 1.0.0", false},
        {"v1.0.0", false},
        {"1.0.0 ", false},
        {"1.0.0-a_b", false},
        {"", false},
        {"1.0.x", false},
        {"99999999999999999999.0.0", false},
    };
    for (const Row& row : rows) {
        auto parsed = parse_semantic_version(row.text);
        EXPECT_EQ(parsed.ok(), row.ok) << row.text;
        if (!row.ok && !parsed.ok()) {
            EXPECT_FALSE(parsed.error().empty()) << row.text;
        }
    }
}

TEST(SemanticVersion, PrecedenceFollowsTheRules) {
    struct Row {
        const char* a;
        const char* b;
        int order;
    };
    const Row rows[] = {
        {"0.2.6", "0.2.6", 0},
        {"0.2.6", "0.3.0", -1},
        {"0.10.0", "0.9.9", 1},
        {"0.2.6-beta.1", "0.2.6", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-beta.11", "1.0.0-rc.1", -1},
        {"1.0.0+a", "1.0.0+b", 0},
        {"20.0.0-rc.1", "20.0.0", -1},
    };
    for (const Row& row : rows) {
        auto a = parse_semantic_version(row.a);
        auto b = parse_semantic_version(row.b);
        ASSERT_TRUE(a.ok() && b.ok()) << row.a << " " << row.b;
        int order = compare_precedence(*a, *b);
        EXPECT_EQ((order > 0) - (order < 0), row.order) << row.a << " vs " << row.b;
        int reverse = compare_precedence(*b, *a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -row.order) << row.b << " vs " << row.a;
    }
}

}  // namespace
}  // namespace kelvara::update
