#pragma once

#include "test_tls.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

using TestHeaders = std::vector<std::pair<std::string, std::string>>;

struct TestRequest {
    std::string method;
    std::string target;
    TestHeaders headers;
    std::string body;

    // The first value of `name` (any letter case), or none.
    std::optional<std::string> header(std::string_view name) const;
};

// One request's answer, written by a handler.
class TestExchange {
public:
    // Writes a whole answer; Content-Length is added unless given.
    boost::asio::awaitable<void> respond(unsigned status, TestHeaders headers = {}, std::string body = {});
    // Writes the head of an answer whose body follows in chunks.
    boost::asio::awaitable<void> begin_chunked(unsigned status, TestHeaders headers = {});
    boost::asio::awaitable<void> write_chunk(std::string_view data);
    boost::asio::awaitable<void> end_chunked();
    // Writes raw bytes as they are.
    boost::asio::awaitable<void> write_raw(std::string data);
    // Never answers: waits until the server stops.
    boost::asio::awaitable<void> hold();
    // Closes the connection after this handler instead of keeping it for the next request.
    void close_after() { m_close = true; }

private:
    friend class TestServer;
    std::function<boost::asio::awaitable<bool>(std::string)> m_write;
    bool m_close = false;
};

using TestHandler = std::function<boost::asio::awaitable<void>(TestRequest, TestExchange&)>;

// A one-way signal from a test thread to a handler: the handler waits, the test opens.
class TestGate {
public:
    explicit TestGate(boost::asio::any_io_executor executor);
    void open();
    boost::asio::awaitable<void> wait();

private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> m_channel;
};

// An HTTP/1.1 server on 127.0.0.1 at a port the system chooses, with TLS from the test authority
// (or plain when asked), on a thread of its own. It keeps connections open between requests.
class TestServer {
public:
    struct Options {
        bool tls = true;
    };
    explicit TestServer(TestHandler handler);
    TestServer(TestHandler handler, Options options);
    ~TestServer();
    TestServer(TestServer const&) = delete;
    TestServer& operator=(TestServer const&) = delete;

    std::uint16_t port() const { return m_port; }
    // "https://127.0.0.1:<port>" (or http).
    std::string origin() const;
    std::string url(std::string_view path) const { return origin() + std::string(path); }
    boost::asio::any_io_executor executor() { return m_context->get_executor(); }

    std::size_t connections() const { return m_connections.load(); }
    std::vector<TestRequest> requests() const;

private:
    boost::asio::awaitable<void> accept_loop();
    template<typename Stream>
    boost::asio::awaitable<void> serve(Stream& stream);

    std::unique_ptr<boost::asio::io_context> m_context;
    Options m_options;
    TestHandler m_handler;
    boost::asio::ssl::context m_tls;
    std::optional<boost::asio::ip::tcp::acceptor> m_acceptor;
    std::uint16_t m_port = 0;
    std::atomic<std::size_t> m_connections { 0 };
    mutable std::mutex m_mutex;
    std::vector<TestRequest> m_requests;
    std::thread m_thread;
};

// A plain TCP listener on 127.0.0.1 that accepts connections and never says a word.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    std::uint16_t port() const { return m_port; }

private:
    boost::asio::io_context m_context;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::vector<boost::asio::ip::tcp::socket> m_accepted;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};
