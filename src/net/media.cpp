/*
 * Serves media requests that arrive through a local scheme. media_path_of turns the request path
 * into a media path under the messenger prefix. serve_media answers from the store's media cache
 * when it can; otherwise fetch_media downloads the media from the service with the session token.
 * Only 200 answers of a picture type are cached and returned with long-lived cache headers; every
 * other outcome becomes a bodyless status answer. media_scheme_handler runs this as a spawned task
 * and passes the result to the responder.
 */
#include "net/media.h"

#include "net/api_calls.h"
#include "net/path_guard.h"
#include "storage/file.h"
#include "storage/media.h"
#include "storage/store.h"
#include "util/runtime.h"
#include "util/url_text.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <span>

namespace asio = boost::asio;

namespace {

constexpr std::string_view messenger_prefix = "/api/messenger";
constexpr std::array<std::string_view, 3> media_prefixes { "/pictures/", "/avatars/", "/gifs/" };

// The service's content type when it is only visible ASCII and tabs, else empty.
std::string received_content_type(HttpResponse const& answer)
{
    auto value = answer.header("content-type");
    if (!value)
        return {};
    // A value with any control or non-ASCII byte is dropped whole, so "image/png\r" gives an empty
    // type.
    bool visible = std::ranges::all_of(*value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
    return visible ? std::string(*value) : std::string();
}

// The media type of a content type: before its first ";", trimmed, lower-cased.
std::string essence_of(std::string_view content_type)
{
    // For " Image/PNG ; charset=x" this gives "image/png".
    std::string_view type = content_type.substr(0, content_type.find(';'));
    auto is_space = [](char c) { return c == ' ' || c == '\t'; };
    while (!type.empty() && is_space(type.front()))
        type.remove_prefix(1);
    while (!type.empty() && is_space(type.back()))
        type.remove_suffix(1);
    std::string lower;
    lower.reserve(type.size());
    for (char c : type)
        lower += url_text::to_ascii_lower(c);
    return lower;
}

// Whether `url` is at the service's own origin: the only place the session token was sent to.
bool at_service_origin(boost::urls::url_view base, std::string_view url)
{
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed)
        return false;
    return parsed->scheme() == base.scheme() && parsed->encoded_host_and_port() == base.encoded_host_and_port();
}

// Every failure (URL, token, send, declared size, body read) becomes no_answer. A 401 clears the
// session token only while it is still the token that was sent, so a newer one survives.
asio::awaitable<MediaAnswer> fetch_media(ApiClient& client, MediaCache const& cache, std::string const& media_path, MediaLimits limits)
{
    auto url = messenger_url(client.base_url(), media_path);
    if (!url)
        co_return status_response(media_status::no_answer);
    auto token = client.session_token();
    if (!token)
        co_return status_response(media_status::no_answer);

    HttpRequest request;
    request.method = "GET";
    request.url = std::move(*url);
    request.timeout = limits.fetch;
    ApiClient::with_bearer(request, *token);
    auto answer = co_await client.http_client().send(std::move(request));
    if (!answer)
        co_return status_response(media_status::no_answer);

    unsigned status = answer->status();
    // A 401 from wherever a redirect led, which never saw the token, says nothing about the session.
    if (status == 401 && at_service_origin(client.base_url(), answer->url()))
        client.clear_session_token_if_current(*token);

    std::string content_type = received_content_type(*answer);
    // A declared length over the limit fails before any body is read.
    if (auto declared = answer->content_length(); declared && *declared > limits::media_body_bytes)
        co_return status_response(media_status::no_answer);
    // The limit holds while the body arrives, so an undeclared or understated length stops at 20 MiB.
    auto body = co_await answer->read_body(limits::media_body_bytes);
    if (!body)
        co_return status_response(media_status::no_answer);

    // The body is read even when the status is not 200. Statuses outside 100 to 999 are reported
    // as bad_gateway.
    if (status != 200)
        co_return status_response(status >= 100 && status <= 999 ? status : media_status::bad_gateway);
    // A 200 that is not a picture answers ok with no body and is not cached.
    if (!is_picture_type(essence_of(content_type)))
        co_return status_response(media_status::ok);

    MediaRecord record { std::move(content_type), std::move(*body) };
    // Stored first, then moved into the reply, so the cache gets the record while its fields are
    // still filled.
    cache.store(media_path, record);
    co_return media_response(std::move(record.content_type), std::move(record.body));
}

}

// Matches the lower-case name exactly, as media_response and status_response write it.
std::string_view MediaAnswer::content_type() const
{
    for (auto const& header : headers) {
        if (header.name == "content-type")
            return header.value;
    }
    return {};
}

MediaAnswer media_response(std::string content_type, std::string body)
{
    // A max-age of 31536000 seconds is 365 days.
    return {
        media_status::ok,
        {
            { "content-type", std::move(content_type) },
            { "cache-control", "max-age=31536000, immutable" },
            { "access-control-allow-origin", "*" },
            { "x-content-type-options", "nosniff" },
        },
        std::move(body),
    };
}

MediaAnswer status_response(unsigned status)
{
    return { status, { { "access-control-allow-origin", "*" } }, {} };
}

// Leading slashes are removed before decoding, and the decoded text must be valid UTF-8 before the
// prefix check. For example, "%2Fapi/messenger/gifs/a" decodes to "/api/messenger/gifs/a" and
// yields "/gifs/a".
std::optional<std::string> media_path_of(std::string_view request_path)
{
    while (!request_path.empty() && request_path.front() == '/')
        request_path.remove_prefix(1);
    std::string decoded = url_text::percent_decode(request_path);
    if (!is_valid_utf8({ reinterpret_cast<std::uint8_t const*>(decoded.data()), decoded.size() }))
        return std::nullopt;
    std::string_view text = decoded;
    if (!text.starts_with(messenger_prefix))
        return std::nullopt;
    std::string_view media_path = text.substr(messenger_prefix.size());
    // Only the three media prefixes are served; a decoded "/api/messenger/files/a" gives none.
    if (std::ranges::none_of(media_prefixes, [&](std::string_view prefix) { return media_path.starts_with(prefix); }))
        return std::nullopt;
    return std::string(media_path);
}

asio::awaitable<MediaAnswer> serve_media(std::shared_ptr<ApiClient> client, std::shared_ptr<LocalStore> store,
    std::string request_path, MediaLimits limits)
{
    auto media_path = media_path_of(request_path);
    if (!media_path)
        co_return status_response(media_status::not_found);
    auto cache = media_cache_of(*store);
    // A cache hit answers without the network and without the session token.
    if (auto hit = cache.lookup(*media_path))
        co_return media_response(std::move(hit->content_type), std::move(hit->body));
    co_return co_await fetch_media(*client, cache, *media_path, limits);
}

void media_scheme_handler(asio::io_context::executor_type executor, std::shared_ptr<ApiClient> client,
    std::shared_ptr<LocalStore> store, std::string request_path, MediaResponder respond, MediaLimits limits)
{
    // The lambda captures nothing and takes its arguments by value, so they live in the
    // coroutine's frame after this function returns; respond is called once, with whatever
    // serve_media produced.
    auto work = [](std::shared_ptr<ApiClient> client, std::shared_ptr<LocalStore> store, std::string path, MediaResponder respond,
                    MediaLimits limits) -> asio::awaitable<void> {
        respond(co_await serve_media(std::move(client), std::move(store), std::move(path), limits));
    };
    spawn_task(executor, "media request", work(std::move(client), std::move(store), std::move(request_path), std::move(respond), limits));
}
