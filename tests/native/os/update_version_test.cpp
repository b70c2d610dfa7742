// Which offered versions count as different and which are installed over the running one.
#include "os/update_version.h"

#include <gtest/gtest.h>

namespace {

ReleaseVersion version(std::string_view text)
{
    auto parsed = parse_release_version(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(ReleaseVersion {});
}

TEST(UpdateVersion, OfferedAgainstTheRunningVersion)
{
    struct Row {
        char const* offered;
        bool differs;
        bool installed;
    };
    // The running version is 0.4.0.
    Row const rows[] = {
        { "0.4.0", false, false },       // the same: nothing to do
        { "0.3.9", true, false },        // older: never installed
        { "0.4.0-beta", true, false },   // a pre-release comes before its release: older
        { "0.4.0+b1", true, true },      // only build metadata: same precedence, a different build
        { "0.4.1", true, true },
        { "0.5.0-rc.1", true, true },
        { "1.0.0", true, true },
        { "0.10.0", true, true },        // numbers, not text: 10 > 4
        { "0.3.10", true, false },
    };
    auto running = version("0.4.0");
    for (auto const& row : rows) {
        SCOPED_TRACE(row.offered);
        auto offered = version(row.offered);
        EXPECT_EQ(version_differs(running, offered), row.differs);
        EXPECT_EQ(should_install(running, offered), row.installed);
    }
}

TEST(UpdateVersion, PrecedenceOfPreReleasesAndBuilds)
{
    // Each is lower than the next, as semantic versioning orders them.
    char const* ascending[] = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0",
    };
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        EXPECT_EQ(version_precedence(version(ascending[i]), version(ascending[i + 1])), std::strong_ordering::less);
        EXPECT_EQ(version_precedence(version(ascending[i + 1]), version(ascending[i])), std::strong_ordering::greater);
    }
    // Build metadata takes no part in precedence, yet makes a version differ.
    EXPECT_EQ(version_precedence(version("1.0.0+a"), version("1.0.0+b")), std::strong_ordering::equal);
    EXPECT_TRUE(version_differs(version("1.0.0+a"), version("1.0.0+b")));
    EXPECT_FALSE(version_differs(version("1.0.0-rc.1+a"), version("1.0.0-rc.1+a")));
}

TEST(UpdateVersion, TextsThatAreNotVersions)
{
    char const* rows[] = {
        "", "0.4", "0.4.0.1", "v0.4.0", "00.4.0", "0.04.0", "0.4.0-", "0.4.0-01", "0.4.0-beta..1",
        "0.4.0+", "0.4.0+b_1", "0.4.x", " 0.4.0", "0.4.0 ", "-1.0.0", "0.4.0-beta+",
        "99999999999999999999.0.0",
    };
    for (auto const* text : rows) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_release_version(text));
    }
    // Leading zeros are allowed in build metadata, and "0" alone everywhere.
    EXPECT_TRUE(parse_release_version("0.0.0-0+007"));
}

}
