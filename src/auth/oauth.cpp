/*
 * Builds the pieces of a proof-key sign-in and reads the token endpoint's answers. Random bytes
 * become 43-character text through base64url_32, the verifier's SHA-256 becomes the challenge, and
 * form_serialize joins form_encode'd pairs both for the authorisation URL's query and for the code
 * exchange body. Both answer readers go through parse_object, which refuses raw NULs, over-deep
 * nesting and anything but an object, and counts top-level members so that a reader can refuse a
 * duplicate. refused_exchange_message builds on read_oauth_error_body.
 */
#include "auth/oauth.h"

#include "net/path_guard.h"
#include "util/json_read.h"
#include "util/verify.h"

#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <map>

namespace {

// The character at index i stands for the 6-bit value i; indices 62 and 63 are '-' and '_', the
// URL-safe characters.
constexpr char base64url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Used for both the verifier and the state, so each is 43 characters of fresh randomness.
Result<std::string> random_base64url_32()
{
    std::array<std::uint8_t, 32> bytes {};
    // RAND_bytes reports success only with 1; any other result fails the sign-in instead of using
    // unfilled bytes.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return std::unexpected(AppError::os_error("the system's random source failed"));
    auto text = base64url_32(bytes);
    // The raw bytes are wiped once encoded so they don't stay behind on the stack; the text itself
    // is the caller's to guard.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return text;
}

// Parses `body` as one JSON object and counts how often each of `members` occurs at its top level,
// so that a member given twice can be refused instead of silently taking one of the two. A body
// nested deeper than the JSON limit is refused; its deep values are never built.
std::optional<nlohmann::json> parse_object(std::string_view body, std::initializer_list<std::string_view> members, std::map<std::string, int>& counts)
{
    // The library would end the text at a NUL byte and take what came before it as the whole body;
    // JSON never holds a raw NUL, so such a body is no JSON.
    if (body.find('\0') != std::string_view::npos)
        return std::nullopt;
    // Returning false from the callback only drops the value being built and the parse still
    // succeeds, so this flag is what turns the cut into a refusal of the whole body.
    bool too_deep = false;
    auto json = nlohmann::json::parse(
        body,
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            bool opens = event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start;
            // Only opening an object or array is checked, so nesting is refused before any of its
            // deep values is built.
            if (opens && static_cast<std::size_t>(depth) >= limits::json_nesting) {
                too_deep = true;
                return false;
            }
            // Keys at depth 1 are the top-level object's own members; the same name inside a
            // nested object is not counted, and names outside `members` never are.
            if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed.is_string()) {
                auto const& key = parsed.get_ref<std::string const&>();
                for (auto member : members) {
                    if (key == member)
                        ++counts[key];
                }
            }
            return true;
        },
        false);
    if (too_deep || json.is_discarded() || !json.is_object())
        return std::nullopt;
    return json;
}

}

std::string base64url_32(std::span<std::uint8_t const, 32> bytes)
{
    std::string out;
    out.reserve(43);
    std::size_t i = 0;
    // Ten full groups of three bytes give 40 characters; e.g. bytes FF FF FF make group 0xFFFFFF
    // and four indices of 63, "____".
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out.push_back(base64url_alphabet[(group >> 18) & 63]);
        out.push_back(base64url_alphabet[(group >> 12) & 63]);
        out.push_back(base64url_alphabet[(group >> 6) & 63]);
        out.push_back(base64url_alphabet[group & 63]);
    }
    // 32 = 10 * 3 + 2: the last two bytes give three characters and no padding.
    std::uint32_t group = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8);
    out.push_back(base64url_alphabet[(group >> 18) & 63]);
    out.push_back(base64url_alphabet[(group >> 12) & 63]);
    // The two bytes fill 16 of these 18 bits; the last character's low two bits are zero, giving
    // 40 + 3 = 43 characters.
    out.push_back(base64url_alphabet[(group >> 6) & 63]);
    return out;
}

std::string code_challenge_for(std::string_view code_verifier)
{
    std::array<std::uint8_t, 32> digest {};
    unsigned length = 0;
    // A failing digest is treated as a broken invariant through VERIFY, not returned as an error.
    VERIFY(EVP_Digest(code_verifier.data(), code_verifier.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1);
    VERIFY(length == digest.size());
    return base64url_32(digest);
}

// The challenge is hashed from the verifier's text, not its raw bytes; a failure of either random
// draw returns that draw's error.
Result<SignInSecrets> make_sign_in_secrets()
{
    auto verifier = random_base64url_32();
    if (!verifier)
        return std::unexpected(verifier.error());
    auto state = random_base64url_32();
    if (!state)
        return std::unexpected(state.error());
    auto challenge = code_challenge_for(*verifier);
    SignInSecrets secrets { Secret(std::move(*verifier)), std::move(challenge), std::move(*state) };
    return secrets;
}

// Example: "a b/é" gives "a+b%2F%C3%A9", each byte of a multibyte character escaped on its own
// with upper-case hex.
std::string form_encode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || byte == '*' || byte == '-' || byte == '.' || byte == '_';
        if (plain) {
            out.push_back(c);
        } else if (byte == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        }
    }
    return out;
}

// Names are encoded as well as values; an empty span gives an empty string, and "&" goes only
// between pairs.
std::string form_serialize(std::span<std::pair<std::string_view, std::string_view> const> pairs)
{
    std::string out;
    for (auto const& [name, value] : pairs) {
        if (!out.empty())
            out.push_back('&');
        out += form_encode(name);
        out.push_back('=');
        out += form_encode(value);
    }
    return out;
}

std::string redirect_uri_for(std::uint16_t port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/cb";
}

std::string resource_for(boost::urls::url_view base_url)
{
    return std::string(base_url.buffer()) + "api/messenger";
}

std::string authorize_url(boost::urls::url_view base_url, AuthorizeRequest const& request)
{
    std::pair<std::string_view, std::string_view> const pairs[] = {
        { "response_type", "code" },
        { "client_id", limits::oauth_client_id },
        { "redirect_uri", request.redirect_uri },
        { "code_challenge", request.code_challenge },
        { "code_challenge_method", "S256" },
        { "state", request.state },
        { "resource", request.resource },
        { "device_name", request.device_name },
    };
    boost::urls::url url(service_url(base_url, "/oauth/authorize"));
    // The serialised pairs hold only characters a query may carry as they are.
    url.set_encoded_query(form_serialize(pairs));
    return std::string(url.buffer());
}

// The returned body holds the code verifier in clear text.
std::string token_request_body(std::string_view code, Secret const& code_verifier, std::string_view redirect_uri, std::string_view resource)
{
    std::pair<std::string_view, std::string_view> const pairs[] = {
        { "grant_type", "authorization_code" },
        { "code", code },
        { "code_verifier", code_verifier.reveal() },
        { "redirect_uri", redirect_uri },
        { "client_id", limits::oauth_client_id },
        { "resource", resource },
    };
    return form_serialize(pairs);
}

std::optional<TokenResponse> read_token_response(std::string_view body)
{
    std::map<std::string, int> counts;
    auto json = parse_object(body, { "access_token" }, counts);
    // Zero occurrences and two or more both fail, so a body cannot smuggle a second token past the
    // first.
    if (!json || counts["access_token"] != 1)
        return std::nullopt;
    auto& token = (*json)["access_token"];
    if (!token.is_string())
        return std::nullopt;
    // An empty string is accepted as a token.
    TokenResponse response { Secret(std::move(token.get_ref<std::string&>())) };
    return response;
}

std::optional<OAuthErrorBody> read_oauth_error_body(std::string_view body)
{
    std::map<std::string, int> counts;
    auto json = parse_object(body, { "error", "error_description" }, counts);
    if (!json)
        return std::nullopt;
    OAuthErrorBody out;
    // For each member: given twice refuses the whole body, absent or null leaves it none, and any
    // non-string value refuses the body.
    for (auto [name, slot] : { std::pair { "error", &out.error }, std::pair { "error_description", &out.error_description } }) {
        if (counts[name] > 1)
            return std::nullopt;
        auto member = json->find(name);
        if (member == json->end() || member->is_null())
            continue;
        if (!member->is_string())
            return std::nullopt;
        *slot = member->get<std::string>();
    }
    return out;
}

// Example: {"error":"invalid_grant"} gives "invalid_grant"; a body that is no JSON object, or
// whose members fail reading, gives sign_in_not_accepted.
std::string refused_exchange_message(std::string_view body)
{
    auto error = read_oauth_error_body(body);
    if (error && error->error_description)
        return *error->error_description;
    if (error && error->error)
        return *error->error;
    return std::string(sign_in_not_accepted);
}
