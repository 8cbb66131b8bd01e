// The Node.js ranges that packages declare in engines.node, read as npm reads
// them: the forms found in real packages and the edges of each operator.
#include "installer/node_range.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvara::installer {
namespace {

// Each row pairs a range with versions it must accept and versions it must refuse. For example,
// ">=24.16.0" refuses "24.16.0-rc.1" because a pre-release sorts below its own release. ">=20"
// accepts "20.0.0-rc.1" because a partial bound takes in the pre-releases at its edge. "<22" still
// refuses "22.0.0-rc.1".
TEST(NodeRange, VersionsInAndOutOfTheRange) {
    struct Row {
        const char* range;
        const char* inside;   // blank-separated versions the range accepts
        const char* outside;  // and versions it refuses
    };
    // An empty outside list means no version is expected to be refused. The "", "*" and "x" rows
    // show that an empty range and a bare wildcard parse as ranges that match everything.
    const Row rows[] = {
        {">=24.16.0", "24.16.0 24.16.1 25.0.0", "24.15.9 22.11.0 20.19.2 24.16.0-rc.1"},
        {">= 24.16.0", "24.16.0", "24.15.0"},
        {">=20", "20.0.0 22.1.0 20.0.0-rc.1", "19.9.9 19.9.9-rc.1"},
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
        {"*", "0.0.1 24.0.0 24.0.0-rc.1", ""},
        {"", "20.0.0", ""},
        {"x", "20.0.0", ""},
        {">=24.0.0-rc.1", "24.0.0-rc.2 24.0.0 25.0.0-rc.1", "24.0.0-beta.1"},
    };
    for (const Row& row : rows) {
        auto range = NodeRange::parse(row.range);
        // This is an ASSERT rather than an EXPECT because the checks below dereference range. A
        // failed parse must end the test before they run.
        ASSERT_TRUE(range) << row.range;
        std::string_view inside = row.inside;
        std::string_view outside = row.outside;
        // Splits a list on single blanks and calls f once per piece; an empty list never calls f.
        // Trace for "20.0.0 22.1.0": find gives 6, so f("20.0.0") runs and 7 characters are
        // dropped. The next find gives npos, so f("22.1.0") runs and the loop breaks.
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

// npm checks engines with pre-releases included: a pre-release compares
// like any other version, and a bound given by a partial version takes in
// the pre-releases at its edge. The accepted versions below are what npm's
// own range reader answers with pre-releases included; every other version
// of the list is refused.
TEST(NodeRange, PreReleasesAsNpmsEngineCheckCountsThem) {
    // Every row below is checked against this whole pool. Any version missing from a row's
    // accepted list must be refused, so each row tests its refusals as well as its acceptances.
    // The pool places release-candidate, nightly and "-0" pre-releases at the edges of the ranges.
    const char* const versions[] = {
        "24.0.0-rc.1",  "24.0.0",      "21.0.0-nightly20230412a1b2c3",
        "20.0.0-rc.1",  "20.0.0",      "19.9.9",
        "17.9.9",       "22.0.0-rc.1", "22.12.0",
        "20.19.0-rc.2", "20.19.0",     "20.1.2-rc.1",
        "20.1.2",       "20.1.3-rc.1", "20.2.0-0",
        "20.2.0",       "20.2.1-rc.1", "0.0.3-rc.1",
        "0.0.3",        "0.0.4-0",     "18.0.0-rc.1",
        "18.1.0-rc.0",  "18.1.0-rc.1", "20.2.0-rc.2",
        "1.2.0-beta",   "1.2.9",       "1.3.0-rc.1",
        "2.0.0-rc.1",   "25.0.0-rc.1", "24.16.0-rc.1",
        "24.16.0",
    };
    struct Row {
        const char* range;
        std::string accepted;  // blank-separated, or "every"
    };
    // ">=24.16.0" accepts "25.0.0-rc.1" but refuses "24.16.0-rc.1": the later major's pre-release
    // sorts above the bound, the same version's sorts below it. The hyphen range "18.1.0 - 20.2.0"
    // takes in "18.1.0-rc.0" at its lower end. ">==20", "<==22" and "===20" expect exactly the
    // answers of ">=20", "<=22" and "20.x". "x.x.x-beta" matches everything.
    const Row rows[] = {
        {">=24.16.0", "25.0.0-rc.1 24.16.0"},
        {">=20",
         "24.0.0-rc.1 24.0.0 21.0.0-nightly20230412a1b2c3 20.0.0-rc.1 20.0.0 22.0.0-rc.1 22.12.0"
         " 20.19.0-rc.2 20.19.0 20.1.2-rc.1 20.1.2 20.1.3-rc.1 20.2.0-0 20.2.0 20.2.1-rc.1"
         " 20.2.0-rc.2 25.0.0-rc.1 24.16.0-rc.1 24.16.0"},
        {">=18",
         "24.0.0-rc.1 24.0.0 21.0.0-nightly20230412a1b2c3 20.0.0-rc.1 20.0.0 19.9.9 22.0.0-rc.1"
         " 22.12.0 20.19.0-rc.2 20.19.0 20.1.2-rc.1 20.1.2 20.1.3-rc.1 20.2.0-0 20.2.0"
         " 20.2.1-rc.1 18.0.0-rc.1 18.1.0-rc.0 18.1.0-rc.1 20.2.0-rc.2 25.0.0-rc.1 24.16.0-rc.1"
         " 24.16.0"},
        {"<22",
         "21.0.0-nightly20230412a1b2c3 20.0.0-rc.1 20.0.0 19.9.9 17.9.9 20.19.0-rc.2 20.19.0"
         " 20.1.2-rc.1 20.1.2 20.1.3-rc.1 20.2.0-0 20.2.0 20.2.1-rc.1 0.0.3-rc.1 0.0.3 0.0.4-0"
         " 18.0.0-rc.1 18.1.0-rc.0 18.1.0-rc.1 20.2.0-rc.2 1.2.0-beta 1.2.9 1.3.0-rc.1"
         " 2.0.0-rc.1"},
        {"<=22",
         "21.0.0-nightly20230412a1b2c3 20.0.0-rc.1 20.0.0 19.9.9 17.9.9 22.0.0-rc.1 22.12.0"
         " 20.19.0-rc.2 20.19.0 20.1.2-rc.1 20.1.2 20.1.3-rc.1 20.2.0-0 20.2.0 20.2.1-rc.1"
         " 0.0.3-rc.1 0.0.3 0.0.4-0 18.0.0-rc.1 18.1.0-rc.0 18.1.0-rc.1 20.2.0-rc.2 1.2.0-beta"
         " 1.2.9 1.3.0-rc.1 2.0.0-rc.1"},
        {">20",
         "24.0.0-rc.1 24.0.0 21.0.0-nightly20230412a1b2c3 22.0.0-rc.1 22.12.0 25.0.0-rc.1"
         " 24.16.0-rc.1 24.16.0"},
        {"*", "every"},
        {"", "every"},
        {"x.x.x-beta", "every"},
        {">=24.0.0-rc.1", "24.0.0-rc.1 24.0.0 25.0.0-rc.1 24.16.0-rc.1 24.16.0"},
        {"^20.19.0 || >=22.12.0",
         "24.0.0-rc.1 24.0.0 22.12.0 20.19.0 25.0.0-rc.1 24.16.0-rc.1 24.16.0"},
        {"20.x",
         "20.0.0-rc.1 20.0.0 20.19.0-rc.2 20.19.0 20.1.2-rc.1 20.1.2 20.1.3-rc.1 20.2.0-0 20.2.0"
         " 20.2.1-rc.1 20.2.0-rc.2"},
        {"~20.1.2", "20.1.2 20.1.3-rc.1"},
        {"^0.0.3", "0.0.3"},
        {"18 - 20",
         "20.0.0-rc.1 20.0.0 19.9.9 20.19.0-rc.2 20.19.0 20.1.2-rc.1 20.1.2 20.1.3-rc.1 20.2.0-0"
         " 20.2.0 20.2.1-rc.1 18.0.0-rc.1 18.1.0-rc.0 18.1.0-rc.1 20.2.0-rc.2"},
        {"18.1.0 - 20.2.0",
         "20.0.0-rc.1 20.0.0 19.9.9 20.1.2-rc.1 20.1.2 20.1.3-rc.1 20.2.0-0 20.2.0 18.1.0-rc.0"
         " 18.1.0-rc.1 20.2.0-rc.2"},
        {"18.1.0-rc.1 - 20.2.0-rc.1",
         "20.0.0-rc.1 20.0.0 19.9.9 20.1.2-rc.1 20.1.2 20.1.3-rc.1 20.2.0-0 18.1.0-rc.1"},
        {">==20",
         "24.0.0-rc.1 24.0.0 21.0.0-nightly20230412a1b2c3 20.0.0-rc.1 20.0.0 22.0.0-rc.1 22.12.0"
         " 20.19.0-rc.2 20.19.0 20.1.2-rc.1 20.1.2 20.1.3-rc.1 20.2.0-0 20.2.0 20.2.1-rc.1"
         " 20.2.0-rc.2 25.0.0-rc.1 24.16.0-rc.1 24.16.0"},
        {"<==22",
         "21.0.0-nightly20230412a1b2c3 20.0.0-rc.1 20.0.0 19.9.9 17.9.9 22.0.0-rc.1 22.12.0"
         " 20.19.0-rc.2 20.19.0 20.1.2-rc.1 20.1.2 20.1.3-rc.1 20.2.0-0 20.2.0 20.2.1-rc.1"
         " 0.0.3-rc.1 0.0.3 0.0.4-0 18.0.0-rc.1 18.1.0-rc.0 18.1.0-rc.1 20.2.0-rc.2 1.2.0-beta"
         " 1.2.9 1.3.0-rc.1 2.0.0-rc.1"},
        {"===20",
         "20.0.0-rc.1 20.0.0 20.19.0-rc.2 20.19.0 20.1.2-rc.1 20.1.2 20.1.3-rc.1 20.2.0-0 20.2.0"
         " 20.2.1-rc.1 20.2.0-rc.2"},
        {"1.2.x-beta", "1.2.0-beta 1.2.9"},
        {"1.x.x-beta", "1.2.0-beta 1.2.9 1.3.0-rc.1"},
        {"^1.2.x-beta", "1.2.0-beta 1.2.9 1.3.0-rc.1"},
        {"=20.1.2", "20.1.2"},
        {"20.1.2-rc.1", "20.1.2-rc.1"},
    };
    for (const Row& row : rows) {
        auto range = NodeRange::parse(row.range);
        ASSERT_TRUE(range) << row.range;
        for (const char* version : versions) {
            // Padding both strings with blanks makes find match whole tokens only. Without it,
            // "20.2.0" would also be found inside "20.2.0-0".
            bool wanted = row.accepted == "every" ||
                          (" " + row.accepted + " ").find(" " + std::string(version) + " ") !=
                              std::string::npos;
            EXPECT_EQ(range->satisfied_by(version), wanted) << row.range << " with " << version;
        }
    }
    // The version texts node prints for a release candidate and a nightly.
    EXPECT_TRUE(NodeRange::parse(">=20")->satisfied_by("v24.0.0-rc.1"));
    EXPECT_TRUE(NodeRange::parse(">=18")->satisfied_by("v21.0.0-nightly20230412a1b2c3d4e5"));
}

TEST(NodeRange, VersionTextsAsNodeAndTheReleaseIndexWriteThem) {
    // Surrounding blanks, a newline and a leading v are tolerated in the checked version. A
    // partial "22" is refused as a version rather than read as 22.0.0, and so is free text.
    auto range = NodeRange::parse(">=22.12.0");
    ASSERT_TRUE(range);
    EXPECT_TRUE(range->satisfied_by("v22.12.0"));
    EXPECT_TRUE(range->satisfied_by(" 24.1.0\n"));
    EXPECT_FALSE(range->satisfied_by("22"));
    EXPECT_FALSE(range->satisfied_by("not a version"));
}

TEST(NodeRange, TextsThatAreNotRanges) {
    // Each text must fail to parse. Examples are reversed operators such as "=>20", four numeric
    // parts, doubled bar or caret operators, and a number too large to hold. A pre-release tag
    // after x is allowed only when all three parts are written, so "1.2.x-beta" parses while
    // "20.x-rc.1" and "1.2-beta" do not.
    for (const char* text :
         {"node 20", ">=", ">=20 ||| <3", "20.1.2.3", "=>20", "=<20", "20.x-rc.1", "1.2-beta",
          "1.2.x-", "1.2.x-beta..1", "~^20", "^", "><20", ">=99999999999999999999", "~>"}) {
        EXPECT_FALSE(NodeRange::parse(text)) << text;
    }
}

}  // namespace
}  // namespace kelvara::installer
