// The Node.js ranges that packages declare in engines.node, read as npm reads
// them: the forms found in real packages and the edges of each operator.
#include "installer/node_range.hpp"

#include <gtest/gtest.h>

namespace kelvara::installer {
namespace {

TEST(NodeRange, VersionsInAndOutOfTheRange) {
    struct Row {
        const char* range;
        const char* inside;   // blank-separated versions the range accepts
        const char* outside;  // and versions it refuses
    };
    const Row rows[] = {
        {">=24.16.0", "24.16.0 24.16.1 25.0.0", "24.15.9 22.11.0 20.19.2 24.16.0-rc.1"},
        {">= 24.16.0", "24.16.0", "24.15.0"},
        {">=20", "20.0.0 22.1.0", "19.9.9 20.0.0-rc.1"},
        {">=20.19", "20.19.0 21.0.0", "20.18.9"},
        {">20", "21.0.0", "20.99.99"},
        {">20.1", "20.2.0", "20.1.99"},
        {">20.1.2", "20.1.3", "20.1.2"},
        {"<22", "21.99.0", "22.0.0 22.0.0-rc.1"},
        {"<=22", "22.99.1", "23.0.0"},
        {"<=22.1", "22.1.9", "22.2.0"},
        {"^20.19.0 || >=22.12.0", "20.19.0 20.20.1 22.12.0 24.1.0", "20.18.0 21.5.0 22.11.0"},
        {">=18.0.0 <19 || >=20", "18.5.0 20.0.0", "19.0.0 17.9.0"},
        {"20.x", "20.0.0 20.99.1", "21.0.0 19.9.9"},
        {"20", "20.5.5", "21.0.0"},
        {"22.1", "22.1.7", "22.2.0"},
        {"=22.1.0", "22.1.0", "22.1.1"},
        {"v22.1.0", "22.1.0", "22.1.1"},
        {"~20.1.2", "20.1.2 20.1.9", "20.2.0 20.1.1"},
        {"~20", "20.9.0", "21.0.0"},
        {"^0.2.3", "0.2.3 0.2.9", "0.3.0"},
        {"^0.0.3", "0.0.3", "0.0.4"},
        {"^0.x", "0.9.0", "1.0.0"},
        {"18 - 20", "18.0.0 20.9.9", "17.9.9 21.0.0"},
        {"18.1.0 - 20.2.0", "18.1.0 20.2.0", "18.0.9 20.2.1"},
        {"*", "0.0.1 24.0.0", "24.0.0-rc.1"},
        {"", "20.0.0", ""},
        {"x", "20.0.0", ""},
        {">=24.0.0-rc.1", "24.0.0-rc.2 24.0.0", "24.0.0-beta.1 25.0.0-rc.1"},
    };
    for (const Row& row : rows) {
        auto range = NodeRange::parse(row.range);
        ASSERT_TRUE(range) << row.range;
        std::string_view inside = row.inside;
        std::string_view outside = row.outside;
        auto each = [](std::string_view list, auto f) {
            while (!list.empty()) {
                std::size_t blank = list.find(' ');
                f(list.substr(0, blank));
                if (blank == std::string_view::npos) break;
                list.remove_prefix(blank + 1);
            }
        };
        each(inside, [&](std::string_view v) {
            EXPECT_TRUE(range->satisfied_by(v)) << row.range << " should accept " << v;
        });
        each(outside, [&](std::string_view v) {
            EXPECT_FALSE(range->satisfied_by(v)) << row.range << " should refuse " << v;
        });
    }
}

TEST(NodeRange, VersionTextsAsNodeAndTheReleaseIndexWriteThem) {
    auto range = NodeRange::parse(">=22.12.0");
    ASSERT_TRUE(range);
    EXPECT_TRUE(range->satisfied_by("v22.12.0"));
    EXPECT_TRUE(range->satisfied_by(" 24.1.0\n"));
    EXPECT_FALSE(range->satisfied_by("22"));
    EXPECT_FALSE(range->satisfied_by("not a version"));
}

TEST(NodeRange, TextsThatAreNotRanges) {
    for (const char* text : {"node 20", ">=", ">=20 ||| <3", "20.1.2.3", "=>20", "20.x-rc.1", "^",
                             ">=99999999999999999999", "~>"}) {
        EXPECT_FALSE(NodeRange::parse(text)) << text;
    }
}

}  // namespace
}  // namespace kelvara::installer
