#include "config.h"
#include "lib.h"

#include <gtest/gtest.h>

TEST(ServiceOriginTest, ParsedTextEndsWithSlash)
{
    struct Row {
        char const* origin;
        char const* text; // null: refused
    };
    Row const rows[] = {
        { "https://example.com", "https://example.com/" },
        { "https://example.com/", "https://example.com/" },
        { "https://EXAMPLE.com", "https://example.com/" },
        { "https://localhost:8443", "https://localhost:8443/" },
        { "http://example.com", nullptr },
        { "https://example.com/api", nullptr },
        { "https://user@example.com", nullptr },
        { "https://example.com/?q=1", nullptr },
        { "example.com", nullptr },
        { "", nullptr },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.origin);
        auto parsed = config::parse_service_origin(row.origin);
        if (row.text) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(*parsed, row.text);
        } else {
            EXPECT_FALSE(parsed.has_value());
        }
    }
    EXPECT_TRUE(config::parse_service_origin(config::service_origin()).has_value());
}

TEST(EventRegistrationTest, DuplicateNameIsReported)
{
    EXPECT_EQ(native_event_names(), (std::vector<std::string> { "messenger-signal", "account", "menu-action", "update-ready", "download-outcome" }));
    EXPECT_EQ(check_event_registrations(native_event_names()), "");
    EXPECT_EQ(check_event_registrations({ "account", "menu-action", "account" }),
        "Another event with name account is already registered!");
}
