/*
 * Wraps the http_detail engine behind `HttpClient` and `HttpResponse`. `send` starts a `Transfer`
 * and waits for its first event, which is either a failure or the head. The response then takes
 * body chunks from that transfer's event queue. Each response shares the engine and its transfer,
 * and dropping or overwriting an unfinished response cancels the transfer. A failure is kept in
 * `m_failure` and returned by every later read.
 */
#include "net/http.h"

#include "net/http_engine.h"
#include "util/verify.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace asio = boost::asio;
using http_detail::Engine;
using http_detail::Event;
using http_detail::Transfer;

static bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    // Characters go through unsigned char so `std::tolower` never sees a negative value; header
    // names match whatever their case.
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

HttpResponse::HttpResponse(std::shared_ptr<Engine> engine, std::shared_ptr<Transfer> transfer)
    : m_engine(std::move(engine))
    , m_transfer(std::move(transfer))
{
}

// The moved-from response keeps no engine or transfer, so its `release` cancels nothing.
HttpResponse::HttpResponse(HttpResponse&& other) noexcept
    : m_engine(std::move(other.m_engine))
    , m_transfer(std::move(other.m_transfer))
    , m_ended(other.m_ended)
    , m_failure(std::move(other.m_failure))
{
}

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept
{
    // The transfer this response held is cancelled before it is replaced.
    if (this != &other) {
        release();
        m_engine = std::move(other.m_engine);
        m_transfer = std::move(other.m_transfer);
        m_ended = other.m_ended;
        m_failure = std::move(other.m_failure);
    }
    return *this;
}

HttpResponse::~HttpResponse()
{
    release();
}

void HttpResponse::release()
{
    // Only a transfer still under way is cancelled; an ended one is just let go.
    if (m_engine && m_transfer && !m_ended)
        m_engine->cancel(m_transfer);
    m_transfer.reset();
    m_engine.reset();
}

unsigned HttpResponse::status() const
{
    // Like `headers` and `url`, this needs a response that still holds its transfer.
    return m_transfer->head.status;
}

std::vector<HttpHeader> const& HttpResponse::headers() const
{
    return m_transfer->head.headers;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const
{
    // The first header with the name wins; later duplicates are ignored.
    for (auto const& header : m_transfer->head.headers) {
        if (equal_ignoring_case(header.name, name))
            return std::string_view { header.value };
    }
    return std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::content_length() const
{
    auto text = header("content-length");
    if (!text)
        return std::nullopt;
    std::uint64_t length = 0;
    // `from_chars` takes digits only, so a sign, space, trailing text or overflow gives none: "12
    // " is not a length.
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
    if (error != std::errc {} || end != text->data() + text->size())
        return std::nullopt;
    return length;
}

std::string const& HttpResponse::url() const
{
    return m_transfer->head.url;
}

asio::awaitable<Result<std::optional<std::string>>> HttpResponse::next_chunk()
{
    if (m_failure)
        co_return std::unexpected(*m_failure);
    // After the end, every call answers the end again without touching the queue.
    if (m_ended)
        co_return std::optional<std::string> {};
    auto taken = co_await m_transfer->events.take();
    // When the queue yields no event, the read fails as cancelled.
    if (!taken)
        co_return std::unexpected(AppError::network_error(std::string(http_texts::cancelled)));
    if (taken->resume)
        m_engine->resume(m_transfer);
    auto& event = taken->event;
    switch (event.kind) {
    case Event::Kind::chunk:
        co_return std::optional<std::string> { std::move(event.data) };
    case Event::Kind::done:
        m_ended = true;
        if (!event.failed)
            co_return std::optional<std::string> {};
        m_failure = AppError::network_error(std::move(event.data));
        co_return std::unexpected(*m_failure);
    // The head is taken by `send`, so one here cannot happen.
    case Event::Kind::head:
        break;
    }
    VERIFY_NOT_REACHED();
}

asio::awaitable<Result<std::string>> HttpResponse::read_body(std::size_t limit)
{
    std::string body;
    for (;;) {
        auto chunk = co_await next_chunk();
        if (!chunk)
            co_return std::unexpected(std::move(chunk.error()));
        if (!*chunk)
            co_return body;
        // Written as a subtraction so the sum cannot overflow, and body never exceeds limit. With
        // limit 10, body 8 and a 3-byte chunk, 3 > 2 refuses the body.
        if ((*chunk)->size() > limit - body.size()) {
            // The transfer ends here; its status and headers stay readable.
            if (!m_ended)
                m_engine->cancel(m_transfer);
            m_ended = true;
            m_failure = AppError::network_error(std::string(http_texts::body_too_big));
            co_return std::unexpected(*m_failure);
        }
        body += **chunk;
    }
}

HttpClient::HttpClient(std::shared_ptr<Engine> engine)
    : m_engine(std::move(engine))
{
}

HttpClient::~HttpClient()
{
    m_engine->stop();
}

Result<std::unique_ptr<HttpClient>> HttpClient::create(HttpClientOptions options)
{
    auto engine = Engine::create(std::move(options));
    if (!engine)
        return std::unexpected(std::move(engine.error()));
    return std::unique_ptr<HttpClient>(new HttpClient(std::move(*engine)));
}

asio::awaitable<Result<HttpResponse>> HttpClient::send(HttpRequest request)
{
    auto transfer = std::make_shared<Transfer>(std::move(request));
    m_engine->start(transfer);
    auto taken = co_await transfer->events.take();
    // The transfer was already started, so it is cancelled before failing.
    if (!taken) {
        m_engine->cancel(transfer);
        co_return std::unexpected(AppError::network_error(std::string(http_texts::cancelled)));
    }
    if (taken->resume)
        m_engine->resume(transfer);
    auto& event = taken->event;
    if (event.kind == Event::Kind::done) {
        // A transfer that ends before its head can only have failed.
        VERIFY(event.failed);
        co_return std::unexpected(AppError::network_error(std::move(event.data)));
    }
    VERIFY(event.kind == Event::Kind::head);
    co_return HttpResponse { m_engine, std::move(transfer) };
}

void keep_tls_through_exit()
{
    // Stops OpenSSL from registering its exit-time cleanup, so TLS keeps working while the process
    // exits.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}
