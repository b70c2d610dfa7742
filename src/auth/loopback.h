#pragma once

#include "auth/redirect.h"
#include "error.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <string>

namespace limits {
// How long one read of a browser's request head may wait.
inline constexpr std::chrono::steady_clock::duration loopback_read = std::chrono::seconds(5);
// The largest request head the listener reads.
inline constexpr std::size_t loopback_head = 8192;
}

// The limits of one wait; tests pass shorter ones.
struct LoopbackLimits {
    std::chrono::steady_clock::duration read_timeout = limits::loopback_read;
    std::size_t head_limit = limits::loopback_head;
};

// Binds a listener to 127.0.0.1 on a port the system picks.
Result<boost::asio::ip::tcp::acceptor> bind_loopback_listener(boost::asio::any_io_executor executor);

// Serves the browser connections of `listener` one at a time until a redirect to "/cb" carries
// `expected_state`, answers the browser with a short page and hands back what the redirect said.
// Other requests get 404 and the wait goes on. It fails only when accepting fails (an `os` error).
// Cancelling it closes the listener and drops the connection being served without an answer.
boost::asio::awaitable<Result<RedirectOutcome>> wait_for_redirect(
    boost::asio::ip::tcp::acceptor listener, std::string expected_state, std::string expected_issuer, LoopbackLimits limits = {});
