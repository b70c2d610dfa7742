#pragma once

// The pages' calls of the service's messenger API: `api` (a JSON request) and `upload` (a picture's
// bytes). Both check what the page asked for, add this computer's session, keep the session in step
// with the answer (a rotated token, a 401) and hand the page the status and the body.

#include "error.h"
#include "net/http.h"
#include "net/vorn.h"
#include "util/secret.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace limits {
// The time-out of an `api` request, head and body together.
constexpr std::chrono::milliseconds api_timeout { 30'000 };
// The time-out of an `upload` request.
constexpr std::chrono::milliseconds upload_timeout { 120'000 };
// The largest answer body read for a page: the size of the largest document the pages keep.
constexpr std::size_t api_answer_bytes = 20 * 1024 * 1024;
}

namespace api_texts {
constexpr std::string_view answer_too_big = "the service's answer is larger than 20971520 bytes";
}

// The time-outs of the two commands; tests pass shorter ones.
struct ServiceCallLimits {
    std::chrono::milliseconds api = limits::api_timeout;
    std::chrono::milliseconds upload = limits::upload_timeout;
};

// What the service answered a page's request: the HTTP status and the body as JSON (null when
// there was none, it was not JSON or it could not be read).
struct ApiResponse {
    std::uint16_t status = 0;
    nlohmann::json data;
};

// The answer as the pages read it: {"status": …, "data": …}.
nlohmann::ordered_json serialize_api_response(ApiResponse const& response);

// Whether `content_type` is one of the picture types the service takes: exactly "image/jpeg",
// "image/png", "image/gif" or "image/webp" (no parameters, case-sensitive).
bool is_picture_type(std::string_view content_type);

// Decodes standard base64 with canonical padding and nothing else in it; none when it is not that.
std::optional<std::string> decode_base64_strict(std::string_view text);

// Whether a token can travel in a header: not empty, and only tab and printable ASCII.
bool is_header_safe_token(std::string_view token);

// A request to "/api/messenger" + `path` and the copy of the session token it goes with (added by
// the sender with `with_bearer`).
struct SessionRequest {
    HttpRequest request;
    Secret token;
};

// Prepares `method` to the guarded URL of `path` with the session and `timeout`; fails with `refused`
// "path" or, without a session, `unauthorized`, before anything is sent.
Result<SessionRequest> session_request(ApiClient& client, std::string method, std::string_view path, std::chrono::milliseconds timeout);

// Keeps the session in step with the service's answer to a request sent with `sent`: takes a rotated
// token from "set-auth-token" (only while `sent` is still the session) and ends the session on a 401
// to the current token. Fails (`os`) only when a rotated token cannot be stored.
Result<void> follow_session(ApiClient& client, HttpResponse const& answer, Secret const& sent);

// Reads the service's answer to a request sent with `sent`: takes a rotated token from
// "set-auth-token" (only while `sent` is still the session), ends the session on a 401 to the current
// token, and reads the body as JSON. Fails when a rotated token cannot be stored (`os`), and when the
// body is larger than `limits::api_answer_bytes` or nests deeper than `limits::json_nesting` (`network`).
boost::asio::awaitable<Result<ApiResponse>> read_api_response(ApiClient& client, HttpResponse answer, Secret const& sent);

// The command `api`: `method` (GET, POST, PUT, PATCH or DELETE) to "/api/messenger" + `path` with the
// session, `body` sent as JSON when present and not null. Answers the ApiResponse JSON for every HTTP
// status, or fails with `refused` ("method", "path"), `unauthorized` (no session), `network` (no answer)
// or `os` (a rotated token that cannot be kept).
boost::asio::awaitable<Result<nlohmann::json>> api_call(std::shared_ptr<ApiClient> client, std::string method, std::string path,
    std::optional<nlohmann::json> body, ServiceCallLimits limits = {});

// The command `upload`: PUTs the picture in `base64` with the type `content_type` to "/api/messenger" +
// `path` with the session. Answers the ApiResponse JSON, or fails with `refused` ("bytes",
// "not a picture", "path", checked in that order), `unauthorized`, `network` or `os` as `api_call` does.
boost::asio::awaitable<Result<nlohmann::json>> upload_call(std::shared_ptr<ApiClient> client, std::string path, std::string content_type,
    std::string base64, ServiceCallLimits limits = {});
