#pragma once

#include "error.h"
#include "util/secret.h"

#include <boost/url/url_view.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace limits {
// The client identifier this program signs in with.
inline constexpr std::string_view oauth_client_id = "vorn-messenger-desktop";
}

// The message of a refused code exchange that gives no reason of its own.
inline constexpr std::string_view sign_in_not_accepted = "vorn didn't accept the sign-in";

// Encodes 32 bytes as unpadded URL-safe base64: always 43 characters.
std::string base64url_32(std::span<std::uint8_t const, 32> bytes);

// The proof-key pair and the anti-forgery value of one sign-in, fresh from the system's random source.
struct SignInSecrets {
    Secret code_verifier;   // 43 characters, sent only with the code exchange
    std::string code_challenge; // base64url of the verifier's SHA-256
    std::string state;      // 43 characters, echoed back by the redirect
};

// Makes a new verifier, its challenge and a state; fails only when the random source does.
Result<SignInSecrets> make_sign_in_secrets();

// The S256 challenge of a code verifier: base64url of the SHA-256 of its characters.
std::string code_challenge_for(std::string_view code_verifier);

// Form-encodes one name or value: space as "+", every byte but a-z A-Z 0-9 * - . _ as %XX.
std::string form_encode(std::string_view text);

// Form-encodes the pairs in the order given, joined with "&".
std::string form_serialize(std::span<std::pair<std::string_view, std::string_view> const> pairs);

// "http://127.0.0.1:" + port + "/cb": where the browser comes back to.
std::string redirect_uri_for(std::uint16_t port);

// The resource the token is for: the base URL's text followed by "api/messenger".
std::string resource_for(boost::urls::url_view base_url);

// What the authorisation page is asked for.
struct AuthorizeRequest {
    std::string redirect_uri;
    std::string code_challenge;
    std::string state;
    std::string resource;
    std::string device_name;
};

// The URL of the service's authorisation page with its eight query pairs in their fixed order.
std::string authorize_url(boost::urls::url_view base_url, AuthorizeRequest const& request);

// The form body of the code exchange.
std::string token_request_body(std::string_view code, Secret const& code_verifier, std::string_view redirect_uri, std::string_view resource);

// The token endpoint's success answer.
struct TokenResponse {
    Secret access_token; // as sent, possibly empty
};

// Reads a success answer: a JSON object with a string `access_token`; anything else fails.
std::optional<TokenResponse> read_token_response(std::string_view body);

// The token endpoint's error answer.
struct OAuthErrorBody {
    std::optional<std::string> error_description;
    std::optional<std::string> error;
};

// Reads an error answer: a JSON object whose `error` and `error_description` are text or null.
std::optional<OAuthErrorBody> read_oauth_error_body(std::string_view body);

// The sign-in message for a refused code exchange: its description, else its error code,
// else the fixed "vorn didn't accept the sign-in".
std::string refused_exchange_message(std::string_view body);
