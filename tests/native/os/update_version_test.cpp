// Which offered versions count as different from the running one, and so are installed.
#include "os/update_version.h"

#include <gtest/gtest.h>

namespace {

ReleaseVersion version(std::string_view text)
{
    auto parsed = parse_release_version(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(ReleaseVersion {});
}

TEST(UpdateVersion, AnyOfferedVersionOtherThanTheRunningOneDiffers)
{
    struct Row {
        char const* running;
        char const* offered;
        bool differs;
    };
    Row const rows[] = {
        { "0.4.0", "0.4.0", false },      // the same: nothing to install
        { "0.4.0", "0.3.9", true },       // older: installed, the service rolls the clients back
        { "0.4.0", "0.4.0-beta", true },  // a pre-release of the running version
        { "0.4.0", "0.4.0+b1", true },    // only build metadata: another build
        { "0.4.0", "0.4.1", true },
        { "0.4.0", "0.5.0-rc.1", true },
        { "0.4.0", "1.0.0", true },
        { "0.4.0", "0.3.10", true },
        { "0.4.0", "0.0.1", true },
        { "1.0.0+a", "1.0.0+b", true },
        { "1.0.0-rc.1+a", "1.0.0-rc.1+a", false },
        { "1.0.0-rc.1", "1.0.0-rc.2", true },
        { "1.0.0-rc.1", "1.0.0-rc.1.1", true },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(std::string(row.running) + " running, " + row.offered + " offered");
        EXPECT_EQ(version_differs(version(row.running), version(row.offered)), row.differs);
    }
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
