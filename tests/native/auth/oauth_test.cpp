/*
 * Unit tests of the sign-in helpers that need no network: the proof-key verifier and challenge
 * encoding, fresh secrets for each sign-in, form encoding, the authorize URL and token request
 * body built with it, and the readers of the token endpoint's success and error bodies. Table
 * tests run each row under SCOPED_TRACE so a failure names its input.
 */
#include "auth/oauth.h"
#include "util/json_read.h"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

boost::urls::url_view base(char const* text)
{
    // Turns a literal URI into the view the URL builders take as their base.
    return *boost::urls::parse_uri(text);
}

// The shape of 32 bytes in unpadded base64url: 32 bytes give 43 characters (256 bits over 6 bits
// per character, rounded up), all from the URL-safe alphabet.
bool is_base64url_43(std::string_view text)
{
    return text.size() == 43 && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string_view::npos;
}

}

TEST(OauthTest, ProofKeyOfKnownVerifier)
{
    // The worked example of the proof-key standard.
    std::array<std::uint8_t, 32> const octets = { 116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186,
        22, 212, 37, 77, 105, 214, 191, 240, 91, 88, 5, 88, 83, 132, 141, 121 };
    auto verifier = base64url_32(octets);
    EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(code_challenge_for(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

    // With every bit set, each 6-bit group is 63, written '_'; 256 bits make 42 full groups plus 4
    // bits, and those bits padded with two zero bits give 111100, which is 60 and written '8'.
    std::array<std::uint8_t, 32> all_ones {};
    all_ones.fill(0xFF);
    EXPECT_EQ(base64url_32(all_ones), std::string(42, '_') + "8");
}

TEST(OauthTest, FreshSecretsEachSignIn)
{
    auto first = make_sign_in_secrets();
    auto second = make_sign_in_secrets();
    ASSERT_TRUE(first && second);
    // Each set is checked on its own: the three values have the 43-character shape, the challenge
    // derives from the verifier, and state differs from the verifier; after the loop the two sets
    // are compared with each other.
    for (auto* secrets : { &*first, &*second }) {
        EXPECT_TRUE(is_base64url_43(secrets->code_verifier.reveal()));
        EXPECT_TRUE(is_base64url_43(secrets->code_challenge));
        EXPECT_TRUE(is_base64url_43(secrets->state));
        EXPECT_EQ(secrets->code_challenge, code_challenge_for(secrets->code_verifier.reveal()));
        EXPECT_NE(secrets->state, secrets->code_verifier.reveal());
    }
    EXPECT_NE(first->code_verifier.reveal(), second->code_verifier.reveal());
    EXPECT_NE(first->state, second->state);
}

TEST(OauthTest, FormEncoding)
{
    struct Row {
        char const* input;
        char const* encoded;
    };
    // Letters, digits and "*-._" stay as they are, a space becomes '+', and every other byte,
    // including '~' and each byte of a multi-byte UTF-8 character, becomes %XX in upper-case hex.
    Row const rows[] = {
        { "abcXYZ019", "abcXYZ019" },
        { "*-._", "*-._" },
        { "~", "%7E" },
        { "a b", "a+b" },
        { "+", "%2B" },
        { "%", "%25" },
        { "a&b=c", "a%26b%3Dc" },
        { "http://127.0.0.1:5/cb", "http%3A%2F%2F127.0.0.1%3A5%2Fcb" },
        { "caf\xC3\xA9", "caf%C3%A9" },
        { "!'()", "%21%27%28%29" },
        { "", "" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(form_encode(row.input), row.encoded);
    }
}

TEST(OauthTest, AuthorizeUrlHoldsItsPairsInOrder)
{
    AuthorizeRequest request {
        .redirect_uri = redirect_uri_for(49152),
        .code_challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
        .state = "st~ate",
        .resource = resource_for(base("https://localhost:8443/")),
        .device_name = "Studio Mac 2",
    };
    EXPECT_EQ(request.redirect_uri, "http://127.0.0.1:49152/cb");
    EXPECT_EQ(request.resource, "https://localhost:8443/api/messenger");
    // The expected text fixes both the order of the query pairs and their form encoding: '~' in
    // state becomes %7E and the spaces of the device name become '+'.
    EXPECT_EQ(authorize_url(base("https://localhost:8443/"), request),
        "https://localhost:8443/oauth/authorize"
        "?response_type=code"
        "&client_id=vorn-messenger-desktop"
        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152%2Fcb"
        "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
        "&code_challenge_method=S256"
        "&state=st%7Eate"
        "&resource=https%3A%2F%2Flocalhost%3A8443%2Fapi%2Fmessenger"
        "&device_name=Studio+Mac+2");
}

TEST(OauthTest, TokenRequestBody)
{
    // The body uses the same form encoding, and the verifier wrapped in a Secret still appears in
    // it as plain text.
    EXPECT_EQ(token_request_body("c o~de", Secret("verifier-_"), "http://127.0.0.1:5/cb", "https://localhost:8443/api/messenger"),
        "grant_type=authorization_code"
        "&code=c+o%7Ede"
        "&code_verifier=verifier-_"
        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb"
        "&client_id=vorn-messenger-desktop"
        "&resource=https%3A%2F%2Flocalhost%3A8443%2Fapi%2Fmessenger");
}

TEST(OauthTest, TokenResponse)
{
    struct Row {
        char const* body;
        std::optional<std::string> token;
    };
    // A token is taken only from a single JSON object whose access_token is a string, and the
    // empty string counts as one; duplicate keys, trailing text, a second value, a non-object, an
    // invalid UTF-8 byte, or a missing, null or numeric token are all refused.
    Row const rows[] = {
        { R"({"access_token":"abc","token_type":"bearer","expires_in":3600})", "abc" },
        { R"(  {"access_token":""}  )", "" },
        { "{\"access_token\":\"a\"}\n", "a" },
        { R"({"token":"abc"})", std::nullopt },
        { R"({"access_token":null})", std::nullopt },
        { R"({"access_token":42})", std::nullopt },
        { R"({"access_token":"a","access_token":"b"})", std::nullopt },
        { R"({"access_token":"abc"} x)", std::nullopt },
        { R"({"access_token":"abc"}{})", std::nullopt },
        { R"(["access_token"])", std::nullopt },
        { "<html>nope</html>", std::nullopt },
        { "", std::nullopt },
        { "{\"access_token\":\"\xFF\"}", std::nullopt },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.body);
        auto response = read_token_response(row.body);
        ASSERT_EQ(response.has_value(), row.token.has_value());
        if (response) {
            EXPECT_EQ(response->access_token.reveal(), *row.token);
        }
    }

    // Nothing after a NUL byte is lost from view: the body with one is no JSON at all.
    using namespace std::string_literals;
    // The s suffix keeps the NUL and all the bytes after it; a plain char pointer would end at the
    // NUL.
    EXPECT_FALSE(read_token_response("{\"access_token\":\"abc\"}\0{\"access_token\":\"other\"}"s));
    EXPECT_EQ(refused_exchange_message("{\"error\":\"invalid_grant\"}\0garbage"s), "vorn didn't accept the sign-in");

    // Nesting is bounded as for every JSON from outside: the deep member is refused, not built.
    auto with_member = [](std::size_t depth) {
        // The member x is depth nested empty arrays inside the outer object; depth json_nesting −
        // 1 is accepted and json_nesting refused, which fixes where the limit lies, and 100000
        // shows that a very deep input is refused as well.
        return R"({"access_token":"abc","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    EXPECT_TRUE(read_token_response(with_member(limits::json_nesting - 1)));
    EXPECT_FALSE(read_token_response(with_member(limits::json_nesting)));
    EXPECT_FALSE(read_token_response(with_member(100'000)));
    EXPECT_EQ(refused_exchange_message(R"({"error":"e","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}"),
        "vorn didn't accept the sign-in");
}

TEST(OauthTest, RefusedExchangeMessage)
{
    struct Row {
        char const* body;
        char const* message;
    };
    // A string error_description wins, even when empty; a null one falls back to error, and a
    // description alone is used; a missing or non-string error, duplicate keys, trailing text, a
    // non-object or an empty body all give the fixed fallback message.
    Row const rows[] = {
        { R"({"error":"invalid_grant","error_description":"expired"})", "expired" },
        { R"({"error":"invalid_grant"})", "invalid_grant" },
        { R"({"error":"invalid_grant","error_description":""})", "" },
        { R"({"error":"invalid_grant","error_description":null})", "invalid_grant" },
        { R"({"error_description":"only this"})", "only this" },
        { R"({"other":1})", "vorn didn't accept the sign-in" },
        { R"({"error":5})", "vorn didn't accept the sign-in" },
        { R"({"error":"a","error":"b"})", "vorn didn't accept the sign-in" },
        { R"({"error":"a","error_description":"x","error_description":"y"})", "vorn didn't accept the sign-in" },
        { R"({"error":"a"} trailing)", "vorn didn't accept the sign-in" },
        { R"("invalid_grant")", "vorn didn't accept the sign-in" },
        { "<!doctype html><p>Bad gateway</p>", "vorn didn't accept the sign-in" },
        { "", "vorn didn't accept the sign-in" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.body);
        EXPECT_EQ(refused_exchange_message(row.body), row.message);
    }
}
