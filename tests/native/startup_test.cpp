/*
 * Checks startup configuration. It covers which service origins are accepted and the normalised
 * text they become, and that the native event names register without clashes while a duplicate is
 * reported by name. In a development build it also checks that the embedded updater key matches
 * the development service's key file and that update settings built with it turn the update task
 * on.
 */
#include "config.h"
#include "lib.h"
#include "os/update.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdlib.h>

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
    // The built-in origin must itself pass the parser.
    EXPECT_TRUE(config::parse_service_origin(config::service_origin()).has_value());
}

TEST(EventRegistrationTest, DuplicateNameIsReported)
{
    // The names are compared in order, so adding or reordering an event means updating this list.
    EXPECT_EQ(native_event_names(), (std::vector<std::string> { "messenger-signal", "account", "menu-action", "update-ready", "download-outcome", "sign-in-progress" }));
    // An empty string means no name clashes.
    EXPECT_EQ(check_event_registrations(native_event_names()), "");
    EXPECT_EQ(check_event_registrations({ "account", "menu-action", "account" }),
        "Another event with name account is already registered!");
}

// A development build checks releases against the development service's own release key, as it
// trusts the service's CA, so the update task runs against the local service under `make run`.
TEST(UpdaterKeyTest, ADevelopmentBuildEmbedsTheDevelopmentServicesReleaseKey)
{
#ifndef VORN_DEV_RELEASE_KEY_FILE
    GTEST_SKIP() << "a release build, or one given a key, embeds no development key";
#else
    std::ifstream file(VORN_DEV_RELEASE_KEY_FILE);
    ASSERT_TRUE(file) << "the development service's release key is made with its certificates: " << VORN_DEV_RELEASE_KEY_FILE;
    std::string key;
    // Only the key file's first line is compared.
    std::getline(file, key);
    EXPECT_EQ(config::builtin_updater_key(), key);
    EXPECT_EQ(config::builtin_updater_key().size(), 152u);

    ::unsetenv("VORN_DEV_UPDATER_KEY");
    EXPECT_EQ(config::updater_key(""), key) << "the built-in key, with nothing configured";
    TempDir folder;
    auto program = folder.path() / "vorn-messenger";
    // A placeholder program file stands for the installed binary the settings refer to.
    std::ofstream(program) << "program";
    auto settings = update_settings_for(config::updater_key(""), "https://localhost:8443/download/messenger/latest.json", "0.4.0", program);
    ASSERT_TRUE(settings) << settings.error().message;
    // The outer result is the error channel; the inner bool says whether the update task runs.
    EXPECT_TRUE(*settings) << "the update task runs";
#endif
}
