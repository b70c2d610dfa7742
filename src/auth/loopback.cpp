#include "auth/loopback.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <optional>
#include <variant>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t read_area = 1024;

// Once the wait is cancelled, awaiting anything more would throw; every step checks this first and
// ends the wait instead, so the socket and the listener close with its frame.
bool is_cancelled(asio::cancellation_state const& state)
{
    return state.cancelled() != asio::cancellation_type::none;
}

// Reads one request head; none when a read waits too long, fails or ends the stream, or the
// head would outgrow its limit. Each read has its own time limit, so a slow client that keeps
// sending stays connected. A limit that ran out while the program was busy elsewhere says nothing
// about the client when its bytes are already here: those are read.
asio::awaitable<std::optional<std::string>> read_head(tcp::socket& socket, LoopbackLimits const& limits, asio::cancellation_state const& state)
{
    using namespace asio::experimental::awaitable_operators;
    std::string head;
    std::array<char, read_area> area {};
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (is_cancelled(state))
            co_return std::nullopt;
        asio::steady_timer timer { co_await asio::this_coro::executor, limits.read_timeout };
        auto first = co_await (socket.async_read_some(asio::buffer(area), no_throw) || timer.async_wait(no_throw));
        if (first.index() == 1) {
            boost::system::error_code error;
            if (socket.available(error) == 0 || error)
                co_return std::nullopt;
            continue;
        }
        auto [error, count] = std::get<0>(first);
        if (error || head.size() + count > limits.head_limit)
            co_return std::nullopt;
        head.append(area.data(), count);
    }
    co_return head;
}

asio::awaitable<void> answer(tcp::socket& socket, std::optional<RedirectOutcome> const& decision, asio::cancellation_state const& state)
{
    auto reply = redirect_answer(decision);
    // A failed write skips the rest of the answer; it never changes the decision.
    auto [head_error, head_written] = co_await asio::async_write(socket, asio::buffer(reply.head), no_throw);
    if (!head_error && !is_cancelled(state))
        co_await asio::async_write(socket, asio::buffer(reply.body.data(), reply.body.size()), no_throw);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

}

Result<tcp::acceptor> bind_loopback_listener(asio::any_io_executor executor)
{
    tcp::acceptor listener(executor);
    boost::system::error_code error;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    listener.open(endpoint.protocol(), error);
    if (!error)
        listener.bind(endpoint, error);
    if (!error)
        listener.listen(asio::socket_base::max_listen_connections, error);
    if (!error)
        listener.local_endpoint(error);
    if (error)
        return std::unexpected(AppError::io_error(error));
    return listener;
}

asio::awaitable<Result<RedirectOutcome>> wait_for_redirect(tcp::acceptor listener, std::string expected_state, std::string expected_issuer, LoopbackLimits limits)
{
    auto const state = co_await asio::this_coro::cancellation_state;
    auto const cancelled = std::unexpected(AppError::io_error(std::make_error_code(std::errc::operation_canceled)));
    for (;;) {
        if (is_cancelled(state))
            co_return cancelled;
        auto [accept_error, socket] = co_await listener.async_accept(no_throw);
        if (accept_error)
            co_return std::unexpected(AppError::io_error(accept_error));
        if (is_cancelled(state))
            co_return cancelled;

        auto head = co_await read_head(socket, limits, state);
        if (is_cancelled(state))
            co_return cancelled;
        if (!head)
            continue;
        auto target = request_target(*head);
        if (!target)
            continue;

        auto decision = decide_redirect(*target, expected_state, expected_issuer);
        co_await answer(socket, decision, state);
        if (decision)
            co_return std::move(*decision);
    }
}
