/*
 * Tests the loopback redirect listener end to end. Each test binds a listener on a free loopback
 * port, spawns wait_for_redirect on one io_context, and plays the browser with coroutines that
 * connect, write raw HTTP heads and read until the listener closes. start() stores the finished
 * wait's result in outcome, so a test checks both the bytes the client got and the outcome the
 * wait produced. run() drives io until no work remains, which only happens once the wait itself
 * has ended. cancel lets a test end the wait from outside, and tests that depend on timing pass a
 * short read_timeout to start().
 */
#include "auth/loopback.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Errors come back as tuple values instead of exceptions, so a client step can check an expected
// failure such as a refused connect or EOF with EXPECT rather than ending its coroutine.
constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
// The state the wait is started with; a request must carry this value in its state parameter to be
// taken as the redirect.
constexpr char const* state = "S7a-te_0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char const* issuer = "https://localhost:8443";

// Builds the exact bytes the listener is expected to send: a fixed head whose content-length is
// the body size, then the body; a 9-byte body, for example, gives "content-length: 9".
std::string answer(char const* status, std::string_view body)
{
    return std::string("HTTP/1.1 ") + status + "\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: "
        + std::to_string(body.size()) + "\r\ncache-control: no-store\r\nconnection: close\r\n\r\n" + std::string(body);
}

// Expected whole answers, compared byte for byte with what the client reads up to the close.
std::string const signed_in = answer("200 OK", redirect_pages::signed_in);
std::string const not_signed_in = answer("200 OK", redirect_pages::not_signed_in);
std::string const not_found = answer("404 Not Found", redirect_pages::not_found);

// A minimal GET head with CRLF line ends and the blank line that completes it.
std::string get(std::string const& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

// A /cb target with the expected state and the percent-encoded issuer; rest adds further query
// pairs such as "&code=abc".
std::string redirect(std::string const& rest)
{
    return get(std::string("/cb?state=") + state + "&iss=https%3A%2F%2Flocalhost%3A8443" + rest);
}

class LoopbackListenerTest : public testing::Test {
protected:
    // Binds a fresh listener, keeps its port for the clients and spawns the wait with its handler
    // bound to cancel's slot, so emitting cancel reaches the wait. An exception becomes a test
    // failure, and outcome is assigned in both cases, so an empty outcome means the wait never
    // completed.
    void start(LoopbackLimits limits = {})
    {
        auto listener = bind_loopback_listener(io.get_executor());
        ASSERT_TRUE(listener);
        port = listener->local_endpoint().port();
        asio::co_spawn(io, wait_for_redirect(std::move(*listener), state, issuer, limits),
            asio::bind_cancellation_slot(cancel.slot(), [this](std::exception_ptr error, Result<RedirectOutcome> result) {
                if (error) {
                    try {
                        std::rethrow_exception(error);
                    } catch (std::exception const& e) {
                        ADD_FAILURE() << "the wait threw: " << e.what();
                    }
                }
                outcome = std::move(result);
            }));
    }

    // Runs the browser's side until it and the wait are done; the cap only stops a broken build from hanging.
    void run(asio::awaitable<void> script)
    {
        asio::co_spawn(io, std::move(script), [](std::exception_ptr error) { EXPECT_FALSE(error) << "the client threw"; });
        // run_for returns early once io has no work left; stopped() is true only then, meaning
        // both the script and the wait finished inside the 20 seconds.
        io.run_for(20s);
        EXPECT_TRUE(io.stopped()) << "the wait did not end";
    }

    // A failed connect is recorded as a failure, but the socket is still handed back so the script
    // can go on.
    asio::awaitable<tcp::socket> connect()
    {
        tcp::socket socket(io);
        auto [error] = co_await socket.async_connect({ asio::ip::address_v4::loopback(), port }, no_throw);
        EXPECT_FALSE(error) << error.message();
        co_return socket;
    }

    // Everything the listener sends before it closes the connection.
    static asio::awaitable<std::string> read_to_end(tcp::socket& socket)
    {
        std::string received;
        // async_read into a dynamic buffer keeps reading until an error, so it gathers everything
        // until the peer closes; an empty result means the listener closed without answering.
        auto [error, count] = co_await asio::async_read(socket, asio::dynamic_buffer(received), no_throw);
        EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << error.message();
        co_return received;
    }

    // Sends one request and answers what came back.
    asio::awaitable<std::string> exchange(std::string request)
    {
        // One connection per request, since the listener closes each connection after its answer.
        auto socket = co_await connect();
        auto [error, written] = co_await asio::async_write(socket, asio::buffer(request), no_throw);
        EXPECT_FALSE(error) << error.message();
        co_return co_await read_to_end(socket);
    }

    asio::awaitable<void> pause(std::chrono::milliseconds length)
    {
        asio::steady_timer timer(io, length);
        co_await timer.async_wait(no_throw);
    }

    // Once the wait has ended its listening socket is closed, so a new connect to the same port
    // should be refused; success or any other error answers false.
    asio::awaitable<bool> port_refuses()
    {
        tcp::socket socket(io);
        auto [error] = co_await socket.async_connect({ asio::ip::address_v4::loopback(), port }, no_throw);
        co_return error == asio::error::connection_refused;
    }

    asio::io_context io;
    asio::cancellation_signal cancel;
    std::uint16_t port = 0;
    std::optional<Result<RedirectOutcome>> outcome;
};

}

TEST_F(LoopbackListenerTest, OutcomesAndTheirPages)
{
    struct Row {
        std::string request;
        std::string page;
        RedirectOutcome outcome;
    };
    // Both denied and elsewhere get the not-signed-in page; only a code gets the signed-in page.
    Row const rows[] = {
        { redirect("&code=abc"), signed_in, RedirectOutcome::code("abc") },
        { get(std::string("/cb?state=") + state + "&code=abc"), not_signed_in, RedirectOutcome::elsewhere() },
        { redirect("&error=access_denied&error_description=The+user+said+no"), not_signed_in, RedirectOutcome::denied("The user said no") },
        { redirect("&code="), not_signed_in, RedirectOutcome::denied("no code") },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.request);
        // The io_context is stopped after the previous row's run; restart() makes it runnable
        // again, and clearing outcome keeps each row's result its own.
        io.restart();
        outcome.reset();
        start();
        run([&]() -> asio::awaitable<void> {
            EXPECT_EQ(co_await exchange(row.request), row.page);
            // The listener is gone with the wait.
            EXPECT_TRUE(co_await port_refuses());
        }());
        // The wait must have completed and produced a value, not an error, before its outcome is
        // compared.
        ASSERT_TRUE(outcome && *outcome);
        EXPECT_EQ(**outcome, row.outcome);
    }
}

TEST_F(LoopbackListenerTest, NotOursGets404AndTheWaitGoesOn)
{
    start();
    run([&]() -> asio::awaitable<void> {
        // Each of these gets the 404 page and leaves the wait running: another path, a wrong
        // state, no state, a trailing slash and an upper-case path. Only the final valid redirect
        // ends the wait.
        for (auto const& request : { get("/favicon.ico"), get("/cb?state=wrong&iss=https%3A%2F%2Flocalhost%3A8443&code=x"),
                 get("/cb?code=x"), get("/cb/?state=" + std::string(state)), get("/CB?state=" + std::string(state)) }) {
            EXPECT_EQ(co_await exchange(request), not_found) << request;
            EXPECT_FALSE(outcome) << request;
        }
        EXPECT_EQ(co_await exchange(redirect("&code=late")), signed_in);
    }());
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(**outcome, RedirectOutcome::code("late"));
}

TEST_F(LoopbackListenerTest, ClosedWithoutAnswerAndTheWaitGoesOn)
{
    // A 200 ms limit per read closes each stalled row quickly, so the rows that never complete a
    // head cost little time.
    start({ .read_timeout = 200ms });
    std::string const valid = redirect("&code=abc");
    // Every row is closed with an empty reply and leaves outcome unset: POST and HEAD are refused,
    // a bare GET has no target, and the remaining rows never finish a head within the limits.
    std::string const rows[] = {
        "POST" + valid.substr(3),
        "HEAD" + valid.substr(3),
        "GET\r\n\r\n",
        // Lines ended by LF alone never complete a head: closed at the first read that waits too long.
        std::string("GET /cb?state=") + state + "&iss=https%3A%2F%2Flocalhost%3A8443&code=abc HTTP/1.1\nHost: x\n\n",
        // Half a head, then silence.
        "GET /cb?state=",
        // The head limit: 8193 bytes.
        valid.substr(0, valid.size() - 2) + std::string(8193 - valid.size(), 'x') + "\r\n",
    };
    // The last row is valid without its final CRLF, plus 8193 − valid.size() bytes of padding,
    // plus a CRLF, totalling 8193 bytes, one over the head limit; its last line holds no blank
    // line, so the head is still unfinished at that size.
    ASSERT_EQ(rows[5].size(), 8193u);
    run([&]() -> asio::awaitable<void> {
        for (auto const& request : rows) {
            // Only the first 60 bytes go into a failure message, which keeps the 8193-byte row
            // readable.
            EXPECT_EQ(co_await exchange(request), "") << request.substr(0, 60);
            EXPECT_FALSE(outcome);
        }
        EXPECT_EQ(co_await exchange(valid), signed_in);
    }());
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(**outcome, RedirectOutcome::code("abc"));
}

TEST_F(LoopbackListenerTest, HeadOfExactlyTheLimitIsServed)
{
    start();
    std::string request = redirect("&code=big");
    // Inserts an X-Pad line before the final CRLF: 7 bytes of "X-Pad: ", 8192 − size − 9 p's and 2
    // bytes of CRLF add up to 8192 − size, so a 100-byte request grows by 8092 to exactly 8192.
    request.insert(request.size() - 2, "X-Pad: " + std::string(8192 - request.size() - 9, 'p') + "\r\n");
    ASSERT_EQ(request.size(), 8192u);
    // A head of exactly 8192 bytes is still served, in contrast to the 8193-byte row of the
    // previous test.
    run([&]() -> asio::awaitable<void> { EXPECT_EQ(co_await exchange(request), signed_in); }());
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(**outcome, RedirectOutcome::code("big"));
}

TEST_F(LoopbackListenerTest, SilentClientIsDroppedAndTheQueuedOneServed)
{
    start({ .read_timeout = 200ms });
    run([&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        // The silent connection is taken first and never writes, so with the 200 ms limit the
        // listener closes it, and dropped reads as empty.
        auto silent = co_await connect();
        // The second browser connection waits in the listener's queue until the silent one is closed.
        auto [dropped, page] = co_await (read_to_end(silent) && exchange(redirect("&code=next")));
        EXPECT_EQ(dropped, "");
        EXPECT_EQ(page, signed_in);
    }());
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(**outcome, RedirectOutcome::code("next"));
}

TEST_F(LoopbackListenerTest, SlowClientKeepsItsConnection)
{
    // Every pause is shorter than one read's limit; together they are far longer.
    start({ .read_timeout = 600ms });
    run([&]() -> asio::awaitable<void> {
        auto socket = co_await connect();
        std::string const request = redirect("&code=slow");
        // Splits the request into about ten pieces, so each read waits roughly 100 ms, well under
        // the 600 ms limit; a 120-byte request, for example, gives pieces of 13 bytes and ten
        // writes.
        std::size_t const piece = request.size() / 10 + 1;
        for (std::size_t at = 0; at < request.size(); at += piece) {
            co_await pause(100ms);
            // substr clamps the final piece to whatever bytes remain.
            auto [error, written] = co_await asio::async_write(socket, asio::buffer(request.substr(at, piece)), no_throw);
            EXPECT_FALSE(error);
        }
        EXPECT_EQ(co_await read_to_end(socket), signed_in);
    }());
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(**outcome, RedirectOutcome::code("slow"));
}

TEST_F(LoopbackListenerTest, BytesThatArrivedWhileTheProgramWasBusyAreRead)
{
    // The client's second half is due well inside the read's limit, but the program is busy for longer
    // than the limit: when it looks again both times have passed, and the half is sent just before the
    // listener sees its limit ran out. The half's time is set before the first half is sent, so it
    // comes before the limit of the read that waits for it, however the two are scheduled.
    start({ .read_timeout = 300ms });
    run([&]() -> asio::awaitable<void> {
        auto socket = co_await connect();
        std::string const request = redirect("&code=busy");
        std::size_t const half = request.size() / 2;
        // Detached, so run() waits for this writer only through io running out of work.
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
            asio::steady_timer second_half_due(io, 70ms);
            auto [error, written] = co_await asio::async_write(socket, asio::buffer(request.substr(0, half)), no_throw);
            EXPECT_FALSE(error);
            co_await second_half_due.async_wait(no_throw);
            std::tie(error, written) = co_await asio::async_write(socket, asio::buffer(request.substr(half)), no_throw);
            EXPECT_FALSE(error);
        }, asio::detached);
        // Time for the listener to take the first half and wait for the rest; then the program is busy.
        co_await pause(50ms);
        // Blocks the single thread that runs io, so no handler runs for 600 ms, twice the 300 ms
        // read limit and well past the writer's 70 ms.
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(co_await read_to_end(socket), signed_in);
    }());
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(**outcome, RedirectOutcome::code("busy"));
}

TEST_F(LoopbackListenerTest, CancellingClosesTheConnectionAndTheListener)
{
    start();
    run([&]() -> asio::awaitable<void> {
        auto socket = co_await connect();
        auto [error, written] = co_await asio::async_write(socket, asio::buffer(std::string("GET /cb?state=")), no_throw);
        EXPECT_FALSE(error);
        co_await pause(50ms);
        // Terminal cancellation while the listener is still reading a half head.
        cancel.emit(asio::cancellation_type::terminal);
        EXPECT_EQ(co_await read_to_end(socket), "");
        EXPECT_TRUE(co_await port_refuses());
    }());
    // The wait completed, but with an error rather than an outcome.
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
}
