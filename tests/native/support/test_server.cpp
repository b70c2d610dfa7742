#include "test_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A handler that threw is a broken test: stop at once rather than lose the failure.
void abort_on_exception(std::exception_ptr error)
{
    // Used as the completion of every spawned coroutine; a null pointer means the coroutine ended
    // normally.
    if (error) {
        std::fprintf(stderr, "a test server task threw\n");
        std::abort();
    }
}

bool same_name(std::string_view a, std::string_view b)
{
    // Header names compare without regard to case; the unsigned char parameters keep tolower
    // defined for bytes above 127.
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string head_text(unsigned status, TestHeaders const& headers)
{
    // The reason phrase is always "Test", and headers go out in the order given.
    std::string text = "HTTP/1.1 " + std::to_string(status) + " Test\r\n";
    for (auto const& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    text += "\r\n";
    return text;
}

bool has(TestHeaders const& headers, std::string_view name)
{
    return std::ranges::any_of(headers, [&](auto const& header) { return same_name(header.first, name); });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // A trailing carriage return is trimmed as well.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::optional<TestRequest> parse_head(std::string_view head)
{
    TestRequest request;
    auto line_end = head.find("\r\n");
    auto first = head.substr(0, line_end);
    auto space1 = first.find(' ');
    auto space2 = first.rfind(' ');
    // The method runs up to the first space and the target lies between the first and last spaces;
    // a line with fewer than two spaces is refused. For "GET /a HTTP/1.1", the spaces fall at 3
    // and 6, so the target is "/a".
    if (space1 == std::string_view::npos || space2 == space1)
        return std::nullopt;
    request.method = first.substr(0, space1);
    request.target = first.substr(space1 + 1, space2 - space1 - 1);
    // Header lines begin after the request line's CRLF; an empty line or a missing CRLF ends them.
    std::size_t at = line_end + 2;
    while (at < head.size()) {
        auto end = head.find("\r\n", at);
        if (end == std::string_view::npos || end == at)
            break;
        auto line = head.substr(at, end - at);
        auto colon = line.find(':');
        // A header line without a colon is skipped.
        if (colon != std::string_view::npos)
            request.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
        at = end + 2;
    }
    return request;
}

}

std::optional<std::string> TestRequest::header(std::string_view name) const
{
    for (auto const& [key, value] : headers) {
        if (same_name(key, name))
            return value;
    }
    return std::nullopt;
}

asio::awaitable<void> TestExchange::respond(unsigned status, TestHeaders headers, std::string body)
{
    // A Content-Length is added only when the handler gave none, so a value the handler set goes
    // out unchanged.
    if (!has(headers, "content-length"))
        headers.emplace_back("Content-Length", std::to_string(body.size()));
    co_await m_write(head_text(status, headers) + body);
}

asio::awaitable<void> TestExchange::begin_chunked(unsigned status, TestHeaders headers)
{
    // No Content-Length is added; the body's length comes from the chunks.
    headers.emplace_back("Transfer-Encoding", "chunked");
    co_await m_write(head_text(status, headers));
}

asio::awaitable<void> TestExchange::write_chunk(std::string_view data)
{
    char size[32];
    // The chunk size is written in hex: a 26-byte chunk starts with "1a\r\n".
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    co_await m_write(std::string(size) + std::string(data) + "\r\n");
}

asio::awaitable<void> TestExchange::end_chunked()
{
    // A zero-length chunk with no trailers ends the body.
    co_await m_write("0\r\n\r\n");
}

asio::awaitable<void> TestExchange::write_raw(std::string data)
{
    co_await m_write(std::move(data));
}

asio::awaitable<void> TestExchange::hold()
{
    // A timer set to the longest duration never fires during a test, so the exchange stays open
    // without writing. as_tuple turns a wait error into a value instead of an exception.
    asio::steady_timer never { co_await asio::this_coro::executor, asio::steady_timer::duration::max() };
    co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The channel buffers up to 64 opens, so an open that comes before its wait is not lost.
TestGate::TestGate(asio::any_io_executor executor)
    : m_channel(std::move(executor), 64)
{
}

void TestGate::open()
{
    // try_send does not block; with 64 opens already buffered, another open is dropped.
    m_channel.try_send(boost::system::error_code {});
}

asio::awaitable<void> TestGate::wait()
{
    // Each wait takes one open.
    co_await m_channel.async_receive(asio::as_tuple(asio::use_awaitable));
}

TestServer::TestServer(TestHandler handler)
    : TestServer(std::move(handler), Options {})
{
}

TestServer::TestServer(TestHandler handler, Options options)
    : m_context(std::make_unique<asio::io_context>())
    , m_options(options)
    , m_handler(std::move(handler))
    , m_tls(asio::ssl::context::tls_server)
{
    auto const& certificates = shared_test_certificates();
    m_tls.use_certificate_chain(asio::buffer(certificates.server_certificate_pem));
    m_tls.use_private_key(asio::buffer(certificates.server_key_pem), asio::ssl::context::pem);
    // Port 0 lets the system pick a free port, which is read back on the next line.
    m_acceptor.emplace(*m_context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    m_port = m_acceptor->local_endpoint().port();
    // The accept loop is spawned before the thread runs the context, so it starts as soon as the
    // thread does.
    asio::co_spawn(*m_context, accept_loop(), abort_on_exception);
    m_thread = std::thread([this] { m_context->run(); });
}

TestServer::~TestServer()
{
    // Stopping the context ends run() on the server thread before the join. The acceptor is then
    // destroyed before the context it belongs to.
    m_context->stop();
    m_thread.join();
    m_acceptor.reset();
    m_context.reset();
}

std::string TestServer::origin() const
{
    return (m_options.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port);
}

std::vector<TestRequest> TestServer::requests() const
{
    // Returns a copy taken under the lock, since connections add requests from the server thread.
    std::lock_guard lock(m_mutex);
    return m_requests;
}

asio::awaitable<void> TestServer::accept_loop()
{
    for (;;) {
        auto [error, socket] = co_await m_acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
        // An accept error, such as the one raised when the acceptor closes, ends the loop.
        if (error)
            co_return;
        // Counted before any TLS handshake, so a connection whose handshake fails still counts.
        ++m_connections;
        // Shared into the connection's coroutine, so the socket lives as long as that coroutine.
        auto shared = std::make_shared<tcp::socket>(std::move(socket));
        asio::co_spawn(*m_context, [this, shared]() -> asio::awaitable<void> {
            if (!m_options.tls) {
                co_await serve(*shared);
                co_return;
            }
            asio::ssl::stream<tcp::socket&> stream { *shared, m_tls };
            auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
            // A failed handshake ends the connection without calling the handler.
            if (!handshake_error)
                co_await serve(stream);
        }, abort_on_exception);
    }
}

template<typename Stream>
asio::awaitable<void> TestServer::serve(Stream& stream)
{
    std::string buffer;
    for (;;) {
        // `length` reaches through the blank line that ends the head; the buffer may already hold
        // bytes beyond it.
        auto [error, length] = co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
        if (error)
            co_return;
        auto request = parse_head(std::string_view(buffer).substr(0, length));
        buffer.erase(0, length);
        if (!request)
            co_return;
        std::size_t body_length = 0;
        // A missing or unparsable Content-Length leaves body_length at 0, so the body is empty.
        if (auto text = request->header("content-length"))
            std::from_chars(text->data(), text->data() + text->size(), body_length);
        // Only the missing part is read: with 10 body bytes needed and 4 already buffered, 6 more
        // are read.
        if (buffer.size() < body_length) {
            auto [body_error, got] = co_await asio::async_read(stream, asio::dynamic_buffer(buffer), asio::transfer_exactly(body_length - buffer.size()), asio::as_tuple(asio::use_awaitable));
            if (body_error)
                co_return;
        }
        request->body = buffer.substr(0, body_length);
        // Bytes past the body stay in the buffer for the next request on the same connection.
        buffer.erase(0, body_length);
        {
            std::lock_guard lock(m_mutex);
            // Recorded before the handler runs, so a request shows in `requests` even while the
            // handler holds.
            m_requests.push_back(*request);
        }
        TestExchange exchange;
        bool broken = false;
        // Captures by reference; the stream, the exchange and the flag all outlive the handler's
        // co_await below.
        exchange.m_write = [&stream, &broken](std::string data) -> asio::awaitable<bool> {
            auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
            if (write_error)
                broken = true;
            co_return !write_error;
        };
        co_await m_handler(std::move(*request), exchange);
        if (broken || exchange.m_close)
            co_return;
    }
}

SilentListener::SilentListener()
    : m_acceptor(m_context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
{
    m_port = m_acceptor.local_endpoint().port();
    // Accepted sockets are kept and never read or written, so clients connect but never get an
    // answer.
    asio::co_spawn(m_context, [this]() -> asio::awaitable<void> {
        for (;;) {
            auto [error, socket] = co_await m_acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (error)
                co_return;
            m_accepted.push_back(std::move(socket));
        }
    }, abort_on_exception);
    m_thread = std::thread([this] { m_context.run(); });
}

SilentListener::~SilentListener()
{
    // Stopped and joined first, so the context's thread is no longer running when the members are
    // destroyed.
    m_context.stop();
    m_thread.join();
}
