#include "net/stream.h"

#include "net/path_guard.h"
#include "net/sse.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <variant>

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

// How one connection attempt ended.
enum class Ending {
    failure,       // wait, then connect again
    signed_out,    // `signed_in` turned false (or a 401): look at it again at once
    session_ended, // the service said the session is over: look at `signed_in` again at once
};

// Reads the body record by record, emitting the signals; pushes `deadline` forward with every chunk.
// (The loops below leave by `break` and end in one `co_return`: GCC 12 mishandles a `co_return` as the
// only way out of an endless loop in a coroutine that answers a value.)
asio::awaitable<Ending> read_records(ApiClient& client, TypedEvents const& events, HttpResponse& answer, Clock::time_point& deadline,
    Clock::duration silence)
{
    SseParser parser;
    Ending ending = Ending::failure;
    for (;;) {
        auto chunk = co_await answer.next_chunk();
        if (!chunk || !*chunk)
            break;
        // A piece without data (trailers) is no sign of life.
        if ((*chunk)->empty())
            continue;
        deadline = Clock::now() + silence;
        auto actions = stream_actions(parser.push_chunk(**chunk));
        for (auto& signal : actions.signals)
            events.emit(messenger_signal(std::move(signal)));
        if (actions.session_ended) {
            client.clear_session_token();
            ending = Ending::session_ended;
            break;
        }
        // A line or record too long to keep ends this connection like any other failure.
        if (parser.overflowed())
            break;
    }
    co_return ending;
}

// Completes once `deadline` has passed without being pushed further.
asio::awaitable<Ending> silence_watchdog(Clock::time_point const& deadline)
{
    asio::steady_timer timer { co_await asio::this_coro::executor };
    for (;;) {
        timer.expires_at(deadline);
        auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (error || Clock::now() >= deadline)
            break;
    }
    co_return Ending::failure;
}

// Completes once `signed_in` is seen false; a change that leaves it true changes nothing.
asio::awaitable<Ending> until_signed_out(WatchReceiver<bool>& signed_in)
{
    for (;;) {
        bool changed = co_await signed_in.changed();
        if (!changed || !signed_in.borrow_and_update())
            break;
    }
    co_return Ending::signed_out;
}

// Completes once the connection has been silent too long or `signed_in` is seen false.
asio::awaitable<Ending> until_silent_or_signed_out(Clock::time_point const& deadline, WatchReceiver<bool>& signed_in)
{
    auto first = co_await (silence_watchdog(deadline) || until_signed_out(signed_in));
    co_return std::visit([](Ending ending) { return ending; }, first);
}

asio::awaitable<Ending> attempt(ApiClient& client, TypedEvents const& events, Secret const& token, WatchReceiver<bool>& signed_in, StreamLimits const& limits)
{
    auto executor = co_await asio::this_coro::executor;
    HttpRequest request;
    request.method = "GET";
    request.url = service_url(client.base_url(), "/api/events");
    request.headers.push_back({ "Accept", "text/event-stream" });
    ApiClient::with_bearer(request, token);

    // The silence rule covers the wait for the head too: a service that takes the connection and
    // never answers is given up like one that stops talking.
    asio::steady_timer head_deadline { executor, limits.silence };
    auto sent = co_await (client.http_client().send(std::move(request)) || head_deadline.async_wait(asio::use_awaitable));
    if (sent.index() == 1)
        co_return Ending::failure;
    auto& answer = std::get<0>(sent);
    if (!answer)
        co_return Ending::failure;
    if (answer->status() == 401) {
        // Only the token this stream was refused with is forgotten: one stored meanwhile stays.
        client.clear_session_token_if_current(token);
        co_return Ending::signed_out;
    }
    if (answer->status() < 200 || answer->status() > 299)
        co_return Ending::failure;

    auto deadline = Clock::now() + limits.silence;
    auto ended = co_await (read_records(client, events, *answer, deadline, limits.silence) || until_silent_or_signed_out(deadline, signed_in));
    co_return std::visit([](Ending ending) { return ending; }, ended);
}

asio::awaitable<void> follow_stream(std::shared_ptr<WatchReceiver<bool>> receiver, std::shared_ptr<ApiClient> client, TypedEvents events, StreamLimits limits)
{
    auto executor = co_await asio::this_coro::executor;
    auto& signed_in = *receiver;
    RetryBackoff backoff { limits.retry };
    for (;;) {
        if (!signed_in.borrow_and_update()) {
            if (!co_await signed_in.changed())
                co_return;
            continue;
        }
        auto attempt_start = Clock::now();
        auto token = client->session_token();
        if (!token) {
            // The token is already gone and the watch is about to say so.
            if (!co_await signed_in.changed())
                co_return;
            continue;
        }
        auto ending = co_await attempt(*client, events, *token, signed_in, limits);
        if (ending != Ending::failure)
            continue;

        asio::steady_timer retry { executor, backoff.after_failure(attempt_start, Clock::now()) };
        co_await (retry.async_wait(asio::use_awaitable) || signed_in.changed());
    }
}

asio::awaitable<void> on_own_strand(asio::awaitable<void> task)
{
    // One strand for the whole task: the reader, the watchdog and the sign-out watch share the deadline.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
}

}

asio::awaitable<void> event_stream_task(std::shared_ptr<ApiClient> client, TypedEvents events, StreamLimits limits)
{
    // Subscribed when the task is made, not when it first runs, so no change in between is missed.
    auto signed_in = std::make_shared<WatchReceiver<bool>>(client->subscribe_signed_in());
    return on_own_strand(follow_stream(std::move(signed_in), std::move(client), std::move(events), limits));
}
