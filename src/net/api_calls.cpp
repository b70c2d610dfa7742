#include "net/api_calls.h"

#include "util/json_read.h"

#include "net/path_guard.h"

#include <algorithm>
#include <array>

namespace asio = boost::asio;

namespace {

constexpr std::array<std::string_view, 5> api_methods { "GET", "POST", "PUT", "PATCH", "DELETE" };
constexpr std::array<std::string_view, 4> picture_types { "image/jpeg", "image/png", "image/gif", "image/webp" };

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// A rotated token is taken only when it could be a token at all and is not the one already sent.
bool acceptable_rotation(std::string_view value, Secret const& sent)
{
    return is_header_safe_token(value) && value.find('.') != std::string_view::npos && value != sent.reveal();
}

nlohmann::json as_page_json(ApiResponse const& response)
{
    nlohmann::json object = nlohmann::json::object();
    object["status"] = response.status;
    object["data"] = response.data;
    return object;
}

// Sends a request the command has fully checked and reads its answer.
asio::awaitable<Result<nlohmann::json>> send_checked(ApiClient& client, HttpRequest request, Secret token)
{
    ApiClient::with_bearer(request, token);
    auto answer = co_await client.http_client().send(std::move(request));
    if (!answer)
        co_return std::unexpected(std::move(answer.error()));
    auto response = co_await read_api_response(client, std::move(*answer), token);
    if (!response)
        co_return std::unexpected(std::move(response.error()));
    co_return as_page_json(*response);
}

}

nlohmann::ordered_json serialize_api_response(ApiResponse const& response)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["status"] = response.status;
    object["data"] = response.data;
    return object;
}

bool is_picture_type(std::string_view content_type)
{
    return std::ranges::find(picture_types, content_type) != picture_types.end();
}

std::optional<std::string> decode_base64_strict(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        bool last = at + 4 == text.size();
        std::size_t symbols = last ? 4 - padding : 4;
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            int value = 0;
            if (i < symbols) {
                value = base64_value(text[at + i]);
                if (value < 0)
                    return std::nullopt;
            }
            bits = bits << 6 | static_cast<std::uint32_t>(value);
        }
        // Bits of the last symbol beyond the encoded bytes must be zero: only one text encodes the bytes.
        if (symbols == 3 && (bits & 0xFF) != 0)
            return std::nullopt;
        if (symbols == 2 && (bits & 0xFFFF) != 0)
            return std::nullopt;
        out += static_cast<char>(bits >> 16 & 0xFF);
        if (symbols >= 3)
            out += static_cast<char>(bits >> 8 & 0xFF);
        if (symbols == 4)
            out += static_cast<char>(bits & 0xFF);
    }
    return out;
}

bool is_header_safe_token(std::string_view token)
{
    return !token.empty() && std::ranges::all_of(token, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

Result<SessionRequest> session_request(ApiClient& client, std::string method, std::string_view path, std::chrono::milliseconds timeout)
{
    auto url = messenger_url(client.base_url(), path);
    if (!url)
        return std::unexpected(std::move(url.error()));
    auto token = client.session_token();
    if (!token)
        return std::unexpected(AppError::unauthorized());
    SessionRequest prepared { {}, std::move(*token) };
    prepared.request.method = std::move(method);
    prepared.request.url = std::move(*url);
    prepared.request.timeout = timeout;
    return prepared;
}

Result<void> follow_session(ApiClient& client, HttpResponse const& answer, Secret const& sent)
{
    if (auto rotated = answer.header("set-auth-token"); rotated && acceptable_rotation(*rotated, sent)) {
        // Taken only while the request's token is still the session: an answer that arrives after a
        // sign-out or a newer sign-in must not bring the old session back.
        auto stored = client.replace_session_token(sent, Secret { std::string(*rotated) });
        if (!stored)
            return std::unexpected(std::move(stored.error()));
    }
    if (answer.status() == 401)
        client.clear_session_token_if_current(sent);
    return {};
}

asio::awaitable<Result<ApiResponse>> read_api_response(ApiClient& client, HttpResponse answer, Secret const& sent)
{
    if (auto followed = follow_session(client, answer, sent); !followed)
        co_return std::unexpected(std::move(followed.error()));

    ApiResponse response { static_cast<std::uint16_t>(answer.status()), nullptr };
    if (answer.status() == 204)
        co_return response;

    // A body past the limit is refused by its declared length before it is read, or once it passes
    // the limit while it arrives; the service cannot make the program hold more than that.
    auto declared = answer.content_length();
    if (declared && *declared > limits::api_answer_bytes)
        co_return std::unexpected(AppError::network_error(std::string(api_texts::answer_too_big)));
    auto body = co_await answer.read_body(limits::api_answer_bytes);
    if (!body && body.error().message == http_texts::body_too_big)
        co_return std::unexpected(AppError::network_error(std::string(api_texts::answer_too_big)));
    if (body && !body->empty()) {
        // Text the service got wrong (a lone surrogate, a bad byte) becomes U+FFFD, not a lost answer.
        // A body that is not JSON is data null; one nested too deeply for the pages is refused.
        auto parsed = parse_json_lenient(*body);
        if (parsed)
            response.data = std::move(*parsed);
        else if (parsed.error().reason == JsonReadError::Reason::too_deep)
            co_return std::unexpected(AppError::network_error("the service's answer is refused: " + parsed.error().message));
    }
    co_return response;
}

asio::awaitable<Result<nlohmann::json>> api_call(std::shared_ptr<ApiClient> client, std::string method, std::string path,
    std::optional<nlohmann::json> body, ServiceCallLimits limits)
{
    if (std::ranges::find(api_methods, method) == api_methods.end())
        co_return std::unexpected(AppError::refused_error("method"));
    auto prepared = session_request(*client, std::move(method), path, limits.api);
    if (!prepared)
        co_return std::unexpected(std::move(prepared.error()));
    if (body && !body->is_null()) {
        prepared->request.headers.push_back({ "Content-Type", "application/json" });
        prepared->request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    co_return co_await send_checked(*client, std::move(prepared->request), std::move(prepared->token));
}

asio::awaitable<Result<nlohmann::json>> upload_call(std::shared_ptr<ApiClient> client, std::string path, std::string content_type,
    std::string base64, ServiceCallLimits limits)
{
    auto bytes = decode_base64_strict(base64);
    if (!bytes)
        co_return std::unexpected(AppError::refused_error("bytes"));
    if (!is_picture_type(content_type))
        co_return std::unexpected(AppError::refused_error("not a picture"));
    auto prepared = session_request(*client, "PUT", path, limits.upload);
    if (!prepared)
        co_return std::unexpected(std::move(prepared.error()));
    prepared->request.headers.push_back({ "Content-Type", std::move(content_type) });
    prepared->request.body = std::move(*bytes);
    co_return co_await send_checked(*client, std::move(prepared->request), std::move(prepared->token));
}
