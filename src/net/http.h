#pragma once

#include "error.h"
#include "util/runtime.h"
#include "util/secret.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace limits {
// How long the connection (TCP, proxy tunnel and TLS handshake together) may take.
constexpr std::chrono::milliseconds connect_timeout { 10'000 };
// Redirects followed per request; one more fails the request.
constexpr int max_redirects = 10;
// How long an idle connection stays in the pool.
constexpr std::chrono::seconds idle_connection { 90 };
}

// The user agent of every request to the service.
inline constexpr std::string_view http_user_agent = "VornMessenger/0.1.0";

struct HttpHeader {
    std::string name;
    std::string value;
};

// One request. The body, when present, is sent whatever the method.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;
    // The limit for the whole exchange, head and body; none means only the connect time-out applies.
    std::optional<std::chrono::milliseconds> timeout;
    // The value of the Authorization header (set by `with_bearer`): never logged, and dropped
    // when a redirect leads to another origin.
    Secret authorization;
};

struct HttpClientOptions {
    std::chrono::milliseconds connect_timeout = limits::connect_timeout;
    // The trusted roots in PEM; none means the roots built into the program.
    std::optional<std::string> root_certificates;
    std::chrono::seconds idle_connection = limits::idle_connection;
};

namespace http_detail {
class Engine;
struct Transfer;
}

// The answer to a request, once its status and headers have arrived; the body follows through
// `next_chunk` or `read_body`. Dropping it ends the transfer.
class HttpResponse {
public:
    HttpResponse(std::shared_ptr<http_detail::Engine> engine, std::shared_ptr<http_detail::Transfer> transfer);
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    unsigned status() const;
    std::vector<HttpHeader> const& headers() const;
    // The first value of the header `name` (compared without regard to case), or none.
    std::optional<std::string_view> header(std::string_view name) const;
    // The declared body length, or none.
    std::optional<std::uint64_t> content_length() const;
    // The URL that gave this answer, after redirects.
    std::string const& url() const;

    // The next piece of the body, or none at its end. Cancelling the wait leaves the transfer running,
    // so a later call goes on where this one stopped.
    boost::asio::awaitable<Result<std::optional<std::string>>> next_chunk();
    // The rest of the body; fails when it would exceed `limit` bytes.
    boost::asio::awaitable<Result<std::string>> read_body(std::size_t limit = std::numeric_limits<std::size_t>::max());

private:
    void release();

    std::shared_ptr<http_detail::Engine> m_engine;
    std::shared_ptr<http_detail::Transfer> m_transfer;
    bool m_ended = false;
    std::optional<AppError> m_failure;
};

namespace http_texts {
constexpr std::string_view cancelled = "the request was cancelled";
constexpr std::string_view too_many_redirects = "too many redirects";
constexpr std::string_view insecure_redirect = "refused a redirect from https to http";
constexpr std::string_view body_too_big = "the answer's body is too big";
}

// The HTTP client of the service connection: HTTP/1.1 over TLS 1.2 or later, pooled connections,
// proxies from the environment, redirects followed (at most 10, never from https to http).
// Transfers run on a thread of their own, so awaiting them never blocks the worker pool.
class HttpClient {
public:
    static Result<std::unique_ptr<HttpClient>> create(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(HttpClient const&) = delete;
    HttpClient& operator=(HttpClient const&) = delete;

    // Sends `request`; answers when the final answer's status and headers have arrived, or the failure
    // (connection, TLS, proxy, redirect, time-out) worded by the client. Cancellation ends the transfer.
    boost::asio::awaitable<Result<HttpResponse>> send(HttpRequest request);

private:
    explicit HttpClient(std::shared_ptr<http_detail::Engine> engine);

    std::shared_ptr<http_detail::Engine> m_engine;
};

// The PEM roots built into the program (Debian's Mozilla set, plus the development service's CA in development builds).
std::string_view builtin_root_certificates();

// The HTTP client's thread may be in a TLS handshake while the process ends, and OpenSSL's own clean-up
// at exit would free its tables from under it. Called first thing by the program (OpenSSL's first
// initialisation decides), so that the end of the process, which frees everything anyway, leaves them be.
void keep_tls_through_exit();
