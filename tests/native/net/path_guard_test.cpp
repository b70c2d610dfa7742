/*
 * Tests messenger_url, which places a caller's path and query below /api/messenger/ on a base URL.
 * It also touches service_url, which places a path at the root of that URL. Accepted paths come
 * back as full URL text, with some characters percent-encoded. Paths that could leave the
 * messenger API, carry a fragment, whitespace or non-ASCII bytes, or make the text longer than
 * 2000 characters fail with AppError::refused_error("path").
 */
#include "net/path_guard.h"

#include <boost/url/parse.hpp>

#include <gtest/gtest.h>

namespace {

// Builds a fresh base each call, with the root as its path, so no case sees another's changes;
// value() throws if parsing fails.
boost::urls::url base()
{
    return boost::urls::url(boost::urls::parse_uri("https://localhost:8443/").value());
}

TEST(MessengerUrl, JoinsAllowedPathsBelowTheMessengerApi)
{
    struct Row {
        std::string path;
        std::string url;
    };
    // Worked cases: "/state?" loses its empty query, escapes already written such as %20 and %41
    // are kept as written, "../" inside a query is accepted, and quote, angle brackets, backtick
    // and braces become %22, %3C, %3E, %60, %7B and %7D, with the single quote becoming %27 in the
    // query.
    Row const rows[] = {
        { "/", "https://localhost:8443/api/messenger/" },
        { "/profile", "https://localhost:8443/api/messenger/profile" },
        { "/messages?peer=bob&limit=20", "https://localhost:8443/api/messenger/messages?peer=bob&limit=20" },
        { "/state?", "https://localhost:8443/api/messenger/state" },
        { "/search?q=a?b", "https://localhost:8443/api/messenger/search?q=a?b" },
        { "/search?q=../x//y\\z%2e%2F%5c", "https://localhost:8443/api/messenger/search?q=../x//y\\z%2e%2F%5c" },
        { "/.../.x/x.", "https://localhost:8443/api/messenger/.../.x/x." },
        { "/a%20b/%41", "https://localhost:8443/api/messenger/a%20b/%41" },
        { "/q\"<>`{}", "https://localhost:8443/api/messenger/q%22%3C%3E%60%7B%7D" },
        { "/x?q=\"'<>", "https://localhost:8443/api/messenger/x?q=%22%27%3C%3E" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.path);
        auto url = messenger_url(base(), row.path);
        ASSERT_TRUE(url);
        EXPECT_EQ(*url, row.url);
    }
}

TEST(MessengerUrl, RefusesPathsThatCouldLeaveTheMessengerApi)
{
    std::string const rows[] = {
        "",
        "?q=1",
        "profile",
        "//evil.test/x",
        "/a//b",
        "/.",
        "/..",
        "/a/../../oauth/token",
        "/a/./b",
        "/a/..",
        "/%2e%2e/auth",
        "/%2E%2E/auth",
        "/a%2fb",
        "/a%2Fb",
        "/a%5cb",
        "/a%5Cb",
        "/a\\b",
        "/a#frag",
        "/a?q=1#frag",
        "/a b",
        "/a\tb",
        "/a?q=1 2",
        "/caf\xc3\xa9",
        "/a?q=\xc3\xa9",
        "/a\x7f",
    };
    for (auto const& path : rows) {
        SCOPED_TRACE(path);
        auto url = messenger_url(base(), path);
        // Google Test streams the message only when the assertion fails, so *url is dereferenced
        // only when a URL was wrongly produced.
        ASSERT_FALSE(url) << *url;
        EXPECT_EQ(url.error(), AppError::refused_error("path"));
    }
    EXPECT_TRUE(messenger_url(base(), "/a/")) << "a trailing slash is an empty last segment, not a dot segment";
}

TEST(MessengerUrl, LimitsTheWholeTextTo2000Characters)
{
    // "/" plus 1999 characters is exactly 2000 and passes; one more is refused. "/a?" plus 1997 is
    // also 2000.
    std::string exact = "/" + std::string(1999, 'a');
    EXPECT_TRUE(messenger_url(base(), exact));
    EXPECT_FALSE(messenger_url(base(), exact + "b"));
    std::string query = "/a?" + std::string(1997, 'q');
    EXPECT_TRUE(messenger_url(base(), query));
    EXPECT_FALSE(messenger_url(base(), query + "q")) << "the query counts too";
}

TEST(MessengerUrl, BasePathIsReplacedNotExtended)
{
    auto with_path = boost::urls::url(boost::urls::parse_uri("https://localhost:8443/other/place/").value());
    // The base's "/other/place/" is dropped rather than kept as a prefix.
    EXPECT_EQ(messenger_url(with_path, "/x").value(), "https://localhost:8443/api/messenger/x");
    EXPECT_EQ(service_url(with_path, "/api/events"), "https://localhost:8443/api/events");
}

}
