/*
 * Table tests of the pure functions behind the loopback listener. request_target takes the target
 * out of a request head. decide_redirect turns a target into an outcome, or into no decision,
 * which is answered with 404 while the wait goes on. redirect_answer maps a decision to a fixed
 * head and page, and utf8::repair replaces invalid bytes with U+FFFD. Each row is checked
 * directly, with no sockets.
 */
#include "auth/redirect.h"
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

constexpr char const* state = "S7a-te_0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char const* issuer = "https://localhost:8443";

// A callback target with the expected state and the percent-encoded issuer, followed by rest.
std::string cb(std::string const& rest)
{
    return std::string("/cb?state=") + state + "&iss=https%3A%2F%2Flocalhost%3A8443" + rest;
}

}

TEST(LoopbackDecisionTest, RequestLine)
{
    struct Row {
        std::string head;
        std::optional<std::string> target;
    };
    // Only an exact upper-case "GET" followed by a single space is taken; the target runs to the
    // next space or to the end of the first line, which may end in LF or CRLF, and invalid bytes
    // in it are repaired to U+FFFD.
    Row const rows[] = {
        { "GET /cb?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "/cb?x=1" },
        { "GET /cb HTTP/1.1\n\r\n\r\n", "/cb" },
        { "GET /cb\r\n\r\n", "/cb" },
        { "GET  /cb HTTP/1.1\r\n\r\n", "" }, // two spaces: the target is the empty piece
        { "GET \r\n\r\n", "" },
        { "GET\r\n\r\n", std::nullopt },
        { "POST /cb HTTP/1.1\r\n\r\n", std::nullopt },
        { "HEAD /cb HTTP/1.1\r\n\r\n", std::nullopt },
        { "get /cb HTTP/1.1\r\n\r\n", std::nullopt },
        { " GET /cb HTTP/1.1\r\n\r\n", std::nullopt },
        { "GET\t/cb HTTP/1.1\r\n\r\n", std::nullopt },
        { "GET /c\xFF" "b HTTP/1.1\r\n\r\n", "/c\xEF\xBF\xBD" "b" },
        { "GET /cb\r\r\n\r\n", "/cb\r" }, // only one CR before the LF goes
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.head);
        EXPECT_EQ(request_target(row.head), row.target);
    }
}

// The path is normalised before it is compared: dot segments are resolved, including
// percent-encoded dots, a backslash counts as a slash, and an authority before the path is
// accepted when its port or bracketed IPv6 host is valid. The result must still be exactly "/cb":
// there is no case folding, no decoding of encoded letters, and a trailing slash or an empty
// segment fails.
TEST(LoopbackDecisionTest, Decisions)
{
    using O = RedirectOutcome;
    struct Row {
        std::string target;
        std::optional<RedirectOutcome> decision; // none: 404 and keep waiting
    };
    // Query names and values are percent-decoded, '+' becomes a space and a malformed escape such
    // as %zz stays as it is; the first of repeated keys counts, empty pairs and the fragment are
    // skipped, and trailing control characters leave the code. A wrong first state gives no
    // decision; a right state with a missing or different iss gives elsewhere; an error beats a
    // code; an empty or missing code is denied with "no code".
    Row const rows[] = {
        { cb("&code=abc"), O::code("abc") },
        { "/favicon.ico", std::nullopt },
        { "/", std::nullopt },
        { "", std::nullopt },
        { "/cb", std::nullopt },
        { "/cb?code=abc&iss=https%3A%2F%2Flocalhost%3A8443", std::nullopt },         // no state
        { "/cb?state=wrong&iss=https%3A%2F%2Flocalhost%3A8443&code=abc", std::nullopt }, // wrong state
        { std::string("/cb?state=") + state + "x&iss=" + issuer + "&code=a", std::nullopt },
        { std::string("/cb?state=") + state + "&code=abc", O::elsewhere() },        // no iss
        { std::string("/cb?state=") + state + "&iss=https%3A%2F%2Fother&code=abc", O::elsewhere() },
        { std::string("/cb?state=") + state + "&iss=https%3A%2F%2Flocalhost%3A8443%2F&code=abc", O::elsewhere() },
        { std::string("/cb?state=") + state + "&iss=&code=abc", O::elsewhere() },
        { std::string("/cb?state=") + state + "&iss=" + issuer + "&code=raw", O::code("raw") }, // unencoded issuer
        { cb("&error=access_denied&error_description=The+user+said+no"), O::denied("The user said no") },
        { cb("&error=access_denied"), O::denied("access_denied") },
        { cb("&error=access_denied&error_description="), O::denied("") },
        { cb("&error=&code=abc"), O::denied("") },
        { cb("&code=abc&error=server_error"), O::denied("server_error") }, // the error wins
        { cb("&code="), O::denied("no code") },
        { cb("&code"), O::denied("no code") },
        { cb(""), O::denied("no code") },
        { cb("&code=a%2Bb+c%zz"), O::code("a+b c%zz") },
        { cb("&code=first&code=second"), O::code("first") },
        { cb("&state=other&code=abc"), O::code("abc") },                       // the first state counts
        { std::string("/cb?state=other&state=") + state + "&iss=" + issuer + "&code=a", std::nullopt },
        { std::string("/cb?%73tate=%53%37a-te_0123456789abcdefghijklmnopqrstuvwxyz&iss=") + issuer + "&code=x", O::code("x") },
        { cb("&&code=x&"), O::code("x") },
        { cb("&code=x#fragment"), O::code("x") },
        { "/cb/" + cb("&code=x").substr(3), std::nullopt },
        { "/CB" + cb("&code=x").substr(3), std::nullopt },
        { "/c%62" + cb("&code=x").substr(3), std::nullopt },
        { "/x/../cb" + cb("&code=x").substr(3), O::code("x") },
        { "/./cb" + cb("&code=x").substr(3), O::code("x") },
        { "/%2e%2E/cb" + cb("&code=x").substr(3), O::code("x") },
        { "/cb/." + cb("&code=x").substr(3), std::nullopt },
        { "/cb/x/.." + cb("&code=x").substr(3), std::nullopt }, // "/cb/"
        { "//cb" + cb("&code=x").substr(3), std::nullopt },
        { "\\cb" + cb("&code=x").substr(3), O::code("x") },                     // a backslash is a slash
        { ":8080/cb" + cb("&code=x").substr(3), O::code("x") },                 // a port in the target
        { ":99999/cb" + cb("&code=x").substr(3), std::nullopt },                // not a URL
        { ":x/cb" + cb("&code=x").substr(3), std::nullopt },
        { ".5/cb" + cb("&code=x").substr(3), std::nullopt },                    // 127.0.0.1.5 is no address
        { "|/cb" + cb("&code=x").substr(3), std::nullopt },
        // An authority with a bracketed host counts only when the host is an IPv6 address.
        { "@[::1]/cb" + cb("&code=x").substr(3), O::code("x") },
        { "@[::ffff:127.0.0.1]:80/cb" + cb("&code=x").substr(3), O::code("x") },
        { "@[1:2:3:4:5:6:7:8]/cb" + cb("&code=x").substr(3), O::code("x") },
        { "@[:]/cb" + cb("&code=x").substr(3), std::nullopt },
        { "@[:::]/cb" + cb("&code=x").substr(3), std::nullopt },
        { "@[1::2::3]/cb" + cb("&code=x").substr(3), std::nullopt },
        { "@[1:2:3:4:5:6:7:8:9]/cb" + cb("&code=x").substr(3), std::nullopt },
        { "@[1:2:3:4:5:6:7]/cb" + cb("&code=x").substr(3), std::nullopt },
        { "@[1:]/cb" + cb("&code=x").substr(3), std::nullopt },
        { "@[12345::]/cb" + cb("&code=x").substr(3), std::nullopt },
        { "@[::1.2.3]/cb" + cb("&code=x").substr(3), std::nullopt },
        { "@[::1.2.3.256]/cb" + cb("&code=x").substr(3), std::nullopt },
        { "@[::01.2.3.4]/cb" + cb("&code=x").substr(3), std::nullopt },
        { "@[.]/cb" + cb("&code=x").substr(3), std::nullopt },
        { cb("&code=x\x01"), O::code("x") },                                     // trailing controls dropped
        { cb("&code=\xEF\xBF\xBD"), O::code("\xEF\xBF\xBD") },
        { cb("&code=%FF"), O::code("\xEF\xBF\xBD") },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.target);
        EXPECT_EQ(decide_redirect(row.target, state, issuer), row.decision);
    }
}

TEST(LoopbackDecisionTest, ExactAnswers)
{
    // The sizes of the three fixed pages, which the heads below carry as their content-length.
    EXPECT_EQ(redirect_pages::signed_in.size(), 252u);
    EXPECT_EQ(redirect_pages::not_signed_in.size(), 254u);
    EXPECT_EQ(redirect_pages::not_found.size(), 9u);

    struct Row {
        std::optional<RedirectOutcome> decision;
        std::string head;
        std::string_view body;
    };
    auto head = [](char const* status, int length) {
        return std::string("HTTP/1.1 ") + status + "\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: "
            + std::to_string(length) + "\r\ncache-control: no-store\r\nconnection: close\r\n\r\n";
    };
    // Any code gets the signed-in page, denied and elsewhere share the not-signed-in page, and no
    // decision gets the 404 head with its 9-byte body.
    Row const rows[] = {
        { RedirectOutcome::code("c"), head("200 OK", 252), redirect_pages::signed_in },
        { RedirectOutcome::denied("no"), head("200 OK", 254), redirect_pages::not_signed_in },
        { RedirectOutcome::elsewhere(), head("200 OK", 254), redirect_pages::not_signed_in },
        { std::nullopt, head("404 Not Found", 9), redirect_pages::not_found },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.head);
        auto answer = redirect_answer(row.decision);
        EXPECT_EQ(answer.head, row.head);
        EXPECT_EQ(answer.body, row.body);
    }
}

TEST(LoopbackDecisionTest, LossyUtf8)
{
    std::string const fffd = "\xEF\xBF\xBD";
    struct Row {
        std::string bytes;
        std::string text;
    };
    // Valid sequences pass unchanged. Overlong forms, surrogates and values above U+10FFFF get one
    // replacement per byte, while a valid start cut short by the end or by another lead byte gets
    // a single replacement for the whole cut sequence.
    Row const rows[] = {
        { "plain", "plain" },
        { "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" },
        { "\xFF", fffd },
        { "\xC0\xAF", fffd + fffd },               // overlong: each byte on its own
        { "\xE0\x80\xAF", fffd + fffd + fffd },
        { "\xED\xA0\x80", fffd + fffd + fffd },     // surrogate
        { "\xF0\x9F\x98", fffd },                   // cut short at the end: one replacement
        { "\xF0\x9F\x98" "a", fffd + "a" },         // cut short before a letter
        { "\xE2\x82\xE2\x82\xAC", fffd + "\xE2\x82\xAC" },
        { "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd }, // above U+10FFFF
        { "\x80\x80", fffd + fffd },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(utf8::repair(row.bytes), row.text);
    }
}
