#include "auth/device_name.h"

#include <gtest/gtest.h>

#include <string>

TEST(OauthDeviceNameTest, FromHostName)
{
    struct Row {
        std::string host;
        std::string expected;
    };
    Row const rows[] = {
        { "Studio-Mac_2.local", "Studio Mac 2" },
        { "mac.local.local", "mac" },
        { "mac.LOCAL", "mac.LOCAL" },
        { "mac.local.", "mac.local." },
        { ".local.local", "this computer" },
        { "", "this computer" },
        { "\x01\x02  \t\x7F", "this computer" },
        { "-_-", "this computer" },
        { "  padded  ", "padded" },
        { "a\x1B[31mred", "a[31mred" },
        { "ctl\xC2\x85" "c1", "ctlc1" },          // U+0085 is a control character
        { "nb\xC2\xA0" "sp\xC2\xA0", "nb\xC2\xA0sp" }, // U+00A0 is white space only at the ends
        { "bad\xFF" "byte", "bad\xEF\xBF\xBD" "byte" },
        { std::string(70, 'x'), std::string(60, 'x') },
        { std::string(70, 'x') + ".local", std::string(60, 'x') },
        // The cut comes before the trim: leading spaces count toward the 60.
        { std::string(10, ' ') + std::string(60, 'y'), std::string(50, 'y') },
        // Characters, not bytes, are counted.
        { [] { std::string s; for (int i = 0; i < 61; ++i) s += "\xC3\xA9"; return s; }(),
            [] { std::string s; for (int i = 0; i < 60; ++i) s += "\xC3\xA9"; return s; }() },
        // Control characters do not count toward the 60.
        { std::string(5, '\x01') + std::string(60, 'z') + "!", std::string(60, 'z') },
        { "host\xE3\x80\x80", "host" }, // ideographic space trimmed
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(device_name(row.host), row.expected);
    }
}
