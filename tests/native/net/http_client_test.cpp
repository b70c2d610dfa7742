// The HTTP client against an in-process loopback HTTPS server with a test authority.
#include "net/http.h"

#include "async.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// Each test gets a fresh client that trusts only the test authority, plus a runtime to run its
// coroutines.
struct HttpClientTest : ::testing::Test {
    Runtime runtime { 3 };
    std::unique_ptr<HttpClient> client = make_client();

    // A test can shorten the connect limit to see a connect failure quickly. The unique_ptr is
    // moved out of the result that value() returns.
    static std::unique_ptr<HttpClient> make_client(std::chrono::milliseconds connect = 5000ms)
    {
        HttpClientOptions options;
        options.root_certificates = shared_test_certificates().ca_pem;
        options.connect_timeout = connect;
        return std::move(HttpClient::create(options).value());
    }

    // `header` is always set, to the X-Test value or to "" when the answer has none, because fetch
    // applies value_or("").
    struct Answer {
        unsigned status = 0;
        std::string body;
        std::string url;
        std::optional<std::string> header;
    };

    // Sends `request` and reads the whole answer.
    Result<Answer> fetch(HttpRequest request, HttpClient* through = nullptr)
    {
        HttpClient& http = through ? *through : *client;
        // The request is moved into the coroutine's capture because send takes it by value and it
        // must live until the coroutine starts.
        return run_task(runtime, [&http, request = std::move(request)]() mutable -> asio::awaitable<Result<Answer>> {
            auto response = co_await http.send(std::move(request));
            if (!response)
                co_return std::unexpected(response.error());
            auto body = co_await response->read_body();
            if (!body)
                co_return std::unexpected(body.error());
            co_return Answer { response->status(), std::move(*body), response->url(), std::string(response->header("x-test").value_or("")) };
        }());
    }

    // Only the URL is set; the method stays HttpRequest's default, which the first test sees
    // arrive as GET.
    static HttpRequest get(std::string url)
    {
        HttpRequest request;
        request.url = std::move(url);
        return request;
    }
};

// The shared handler for most tests: status 200, X-Test: yes, body "hello".
asio::awaitable<void> ok(TestRequest, TestExchange& exchange)
{
    { TestHeaders headers { { std::string("X-Test"), std::string("yes") } }; co_await exchange.respond(200, std::move(headers), "hello"); }
}

TEST_F(HttpClientTest, SendsTheClientHeadersAndReadsTheAnswer)
{
    TestServer server { ok };
    auto answer = fetch(get(server.url("/a?b=c")));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->body, "hello");
    EXPECT_EQ(answer->header, "yes");
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/a?b=c");
    // These are the headers the client adds to every request on its own.
    EXPECT_EQ(seen.header("user-agent"), "VornMessenger/0.1.0");
    EXPECT_EQ(seen.header("accept"), "*/*");
    EXPECT_FALSE(seen.header("accept-encoding")) << "no content encoding is asked for";
    EXPECT_FALSE(seen.header("authorization"));

    auto own_accept = get(server.url("/"));
    own_accept.headers.push_back({ "Accept", "text/event-stream" });
    ASSERT_TRUE(fetch(std::move(own_accept)));
    EXPECT_EQ(server.requests().at(1).header("accept"), "text/event-stream");
}

TEST_F(HttpClientTest, SendsBodiesWhateverTheMethodAndNoneWhenAbsent)
{
    TestServer server { ok };
    struct Row {
        char const* method;
        std::optional<std::string> body;
        std::optional<std::string> content_type;
    };
    // A GET with a body and a DELETE without one show that the method alone does not decide
    // whether a body is sent.
    Row const rows[] = {
        { "POST", std::string("{\"a\":1}"), std::string("application/json") },
        { "GET", std::string("{\"q\":2}"), std::string("application/json") },
        { "PUT", std::string("\x89PNG"), std::string("image/png") },
        { "POST", std::nullopt, std::nullopt },
        { "DELETE", std::nullopt, std::nullopt },
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        auto const& row = rows[i];
        // SCOPED_TRACE labels any failure below with the row's method and whether it had a body.
        SCOPED_TRACE(std::string(row.method) + (row.body ? " with a body" : " without a body"));
        auto request = get(server.url("/body"));
        request.method = row.method;
        request.body = row.body;
        if (row.content_type)
            request.headers.push_back({ "Content-Type", *row.content_type });
        ASSERT_TRUE(fetch(std::move(request)));
        // The server keeps requests in arrival order, one per row, so index i is this row's
        // request; at() throws if it is missing.
        auto seen = server.requests().at(i);
        EXPECT_EQ(seen.method, row.method);
        EXPECT_EQ(seen.body, row.body.value_or(""));
        // The content type arrives only when the caller set it, so an absent body or header stays
        // absent.
        EXPECT_EQ(seen.header("content-type"), row.content_type) << "no form type is made up";
        EXPECT_FALSE(seen.header("expect"));
    }
}

TEST_F(HttpClientTest, RequestTimeOutCoversTheHeadAndTheBody)
{
    TestServer server { [](TestRequest request, TestExchange& exchange) -> asio::awaitable<void> {
        if (request.target == "/stall-body") {
            // The head announces 100 bytes but sends only 7 ("partial"); the hold that follows
            // means the rest never comes.
            co_await exchange.write_raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        }
        co_await exchange.hold();
    } };
    auto no_head = get(server.url("/stall-head"));
    // The server holds "/stall-head" without a head, so this 300 ms limit must end the send
    // itself.
    no_head.timeout = 300ms;
    auto failed = fetch(std::move(no_head));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::network);
    EXPECT_NE(failed.error().message.find("timed out"), std::string::npos) << failed.error().message;

    // The head must arrive within the limit over a new connection, so the limit leaves room for a busy
    // machine; the body never comes, so the case lasts exactly that long.
    auto stalled = get(server.url("/stall-body"));
    // The one limit covers the head and the body, so the send succeeds and the body read then
    // fails when the 3 s run out.
    stalled.timeout = 3s;
    auto outcome = run_task(runtime, [&]() -> asio::awaitable<std::pair<unsigned, bool>> {
        auto response = co_await client->send(std::move(stalled));
        if (!response)
            co_return std::pair { 0u, false };
        auto body = co_await response->read_body();
        co_return std::pair { response->status(), body.has_value() };
    }());
    EXPECT_EQ(outcome.first, 200u) << "the head arrived in time";
    EXPECT_FALSE(outcome.second) << "the body did not";
}

TEST_F(HttpClientTest, ConnectTimeOutIncludesTheTlsHandshake)
{
    SilentListener silent;
    // With a 300 ms connect limit, a listener that never completes the exchange must give a
    // network error.
    auto quick = make_client(300ms);
    auto failed = fetch(get("https://127.0.0.1:" + std::to_string(silent.port()) + "/"), quick.get());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::network);
}

TEST_F(HttpClientTest, TrustsOnlyItsOwnRoots)
{
    TestServer server { ok };
    // A client made without options does not trust the test authority, so the connection is
    // refused before any request reaches the server.
    auto builtin = HttpClient::create().value();
    auto refused = fetch(get(server.url("/")), builtin.get());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::network);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, FollowsAtMostTenRedirects)
{
    TestServer server { [](TestRequest request, TestExchange& exchange) -> asio::awaitable<void> {
        // The path is a count of redirects still to go: "/n" redirects to "/n-1", and "/0"
        // answers. So "/10" takes ten redirects and "/11" takes eleven.
        int left = std::stoi(request.target.substr(1));
        if (left == 0)
            co_await exchange.respond(200, {}, "arrived");
        else
            { TestHeaders headers { { std::string("Location"), "/" + std::to_string(left - 1) } }; co_await exchange.respond(302, std::move(headers)); }
    } };
    auto ten = fetch(get(server.url("/10")));
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(ten->body, "arrived");
    // url() reports where the chain ended, not the URL first asked for.
    EXPECT_EQ(ten->url, server.url("/0"));

    auto eleven = fetch(get(server.url("/11")));
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error(), AppError::network_error("too many redirects"));
}

TEST_F(HttpClientTest, RedirectsKeepTheTokenOnlyOnTheSameOriginAndNeverDropToHttp)
{
    TestServer other { ok };
    // This server speaks plain HTTP, so its URLs are the target of an https-to-http redirect.
    TestServer plain { ok, TestServer::Options { .tls = false } };
    TestServer server { [&](TestRequest request, TestExchange& exchange) -> asio::awaitable<void> {
        if (request.target == "/same")
            { TestHeaders headers { { std::string("Location"), std::string("/final") } }; co_await exchange.respond(307, std::move(headers)); }
        else if (request.target == "/away")
            { TestHeaders headers { { std::string("Location"), other.url("/there") } }; co_await exchange.respond(302, std::move(headers)); }
        else if (request.target == "/insecure")
            { TestHeaders headers { { std::string("Location"), plain.url("/there") } }; co_await exchange.respond(301, std::move(headers)); }
        else
            co_await exchange.respond(200, {}, "final");
    } };
    // The token goes in the request's authorization field, which the client is expected to drop on
    // cross-origin hops.
    auto with_token = [&](std::string path) {
        auto request = get(server.url(path));
        request.authorization = Secret { "Bearer abc.def" };
        return request;
    };

    ASSERT_TRUE(fetch(with_token("/same")));
    // A 307 to a path on the same origin keeps the token, as the last request's authorization
    // header shows.
    EXPECT_EQ(server.requests().back().target, "/final");
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer abc.def");

    auto away = fetch(with_token("/away"));
    ASSERT_TRUE(away) << away.error().message;
    ASSERT_EQ(other.requests().size(), 1u);
    // The cross-origin redirect is still followed, but without the authorization header.
    EXPECT_FALSE(other.requests()[0].header("authorization")) << "the token must not reach another origin";

    auto insecure = fetch(with_token("/insecure"));
    ASSERT_FALSE(insecure);
    EXPECT_EQ(insecure.error(), AppError::network_error("refused a redirect from https to http"));
    // The downgrade is refused before any connection to the plain server.
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(HttpClientTest, RedirectsRewriteMethodsLikeBrowsers)
{
    // Other paths echo "method:body", so the answer shows what the final hop sent.
    TestServer server { [](TestRequest request, TestExchange& exchange) -> asio::awaitable<void> {
        if (request.target == "/see-other")
            { TestHeaders headers { { std::string("Location"), std::string("/landed") } }; co_await exchange.respond(303, std::move(headers)); }
        else if (request.target == "/temporary")
            { TestHeaders headers { { std::string("Location"), std::string("/landed") } }; co_await exchange.respond(307, std::move(headers)); }
        else
            co_await exchange.respond(200, {}, request.method + ":" + request.body);
    } };
    auto post = [&](std::string path) {
        auto request = get(server.url(path));
        request.method = "POST";
        request.body = "{}";
        request.headers.push_back({ "Content-Type", "application/json" });
        return request;
    };
    EXPECT_EQ(fetch(post("/see-other")).value().body, "GET:");
    // 303 turns the POST into a GET and drops both the body and its content type. The 307 below
    // keeps the method and the body.
    EXPECT_FALSE(server.requests().back().header("content-type"));
    EXPECT_EQ(fetch(post("/temporary")).value().body, "POST:{}");
}

TEST_F(HttpClientTest, StreamsTheBodyAsItArrives)
{
    std::unique_ptr<TestGate> gate;
    TestServer server { [&](TestRequest, TestExchange& exchange) -> asio::awaitable<void> {
        { TestHeaders headers { { std::string("Content-Type"), std::string("text/event-stream") } }; co_await exchange.begin_chunked(200, std::move(headers)); }
        co_await exchange.write_chunk("first");
        co_await gate->wait();
        co_await exchange.write_chunk("second");
        co_await exchange.end_chunked();
    } };
    // The gate needs the server's executor, so it is made after the server. The handler only
    // touches it once a request arrives, which happens after this line.
    gate = std::make_unique<TestGate>(server.executor());
    auto pieces = run_task(runtime, [&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> seen;
        auto response = co_await client->send(get(server.url("/events")));
        if (!response)
            co_return seen;
        // The first piece must come while the server still holds back the second.
        auto first = co_await response->next_chunk();
        // next_chunk gives a result holding an optional: nullopt marks the end of the body, and an
        // error ends the read.
        if (first && *first)
            seen.push_back(**first);
        // Opening the gate only after the first chunk is read proves that chunk was delivered
        // before the whole body existed.
        gate->open();
        for (;;) {
            auto chunk = co_await response->next_chunk();
            if (!chunk || !*chunk)
                break;
            seen.push_back(**chunk);
        }
        co_return seen;
    }());
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], "first");
    EXPECT_EQ(pieces[1], "second");
}

TEST_F(HttpClientTest, CancelledChunkWaitLeavesTheTransferRunning)
{
    std::unique_ptr<TestGate> gate;
    TestServer server { [&](TestRequest, TestExchange& exchange) -> asio::awaitable<void> {
        co_await exchange.begin_chunked(200);
        co_await gate->wait();
        co_await exchange.write_chunk("late");
        co_await exchange.end_chunked();
    } };
    gate = std::make_unique<TestGate>(server.executor());
    struct Outcome {
        bool timed_out = false;
        std::string chunk;
        bool ended = false;
    };
    auto outcome = run_task(runtime, [&]() -> asio::awaitable<Outcome> {
        Outcome seen;
        auto response = co_await client->send(get(server.url("/")));
        if (!response)
            co_return seen;
        // The gate is still closed, so no chunk can come and the 50 ms wait must give up with
        // "quiet".
        auto waited = co_await within(50ms, AppError::network_error("quiet"), response->next_chunk());
        seen.timed_out = !waited && waited.error().message == "quiet";
        gate->open();
        // Many short waits that give up: the chunk and the end arrive while no one waits, or while a
        // wait is being cancelled, and must still be there for the next one.
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        while (!seen.ended && std::chrono::steady_clock::now() < deadline) {
            auto next = co_await within(1ms, AppError::network_error("quiet"), response->next_chunk());
            // Only the "quiet" timeout is retried. Any other error ends the loop, leaving `ended`
            // false so the check below fails.
            if (!next && next.error().message == "quiet")
                continue;
            if (!next)
                break;
            if (*next)
                seen.chunk += **next;
            else
                seen.ended = true;
        }
        co_return seen;
    }());
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_EQ(outcome.chunk, "late");
    EXPECT_TRUE(outcome.ended) << "the end of the body arrived within 10 s";
}

TEST_F(HttpClientTest, CancellingASendEndsItAndTheClientGoesOn)
{
    TestServer server { [](TestRequest request, TestExchange& exchange) -> asio::awaitable<void> {
        if (request.target == "/hold")
            co_await exchange.hold();
        else
            co_await exchange.respond(200, {}, "fine");
    } };
    auto cancelled = run_task(runtime, [&]() -> asio::awaitable<Result<unsigned>> {
        auto send = [&]() -> asio::awaitable<Result<unsigned>> {
            auto response = co_await client->send(get(server.url("/hold")));
            if (!response)
                co_return std::unexpected(response.error());
            co_return response->status();
        };
        // within cancels the held send after 100 ms with "gave up". The fetch that follows shows
        // the same client still serves requests.
        co_return co_await within(100ms, AppError::network_error("gave up"), send());
    }());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message, "gave up");
    EXPECT_EQ(fetch(get(server.url("/next"))).value().body, "fine");
}

TEST_F(HttpClientTest, ReusesConnectionsAndReadsLargeBodiesWhole)
{
    // A 5 MiB body of 'z' with a letter every 4099 bytes, so a lost or misplaced piece changes the
    // content. At i = 4099, 4099 % 26 = 17, which gives 'r'.
    std::string large(5 * 1024 * 1024, 'z');
    for (std::size_t i = 0; i < large.size(); i += 4099)
        large[i] = static_cast<char>('a' + i % 26);
    TestServer server { [&](TestRequest, TestExchange& exchange) -> asio::awaitable<void> {
        co_await exchange.respond(200, {}, large);
    } };
    for (int i = 0; i < 3; ++i) {
        auto answer = fetch(get(server.url("/large")));
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->body == large);
    }
    // Three fetches over one connection show it was kept open and reused after each full body
    // read.
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(HttpClientTest, BodyLimitEndsTheReadAndKeepsTheHead)
{
    TestServer server { [](TestRequest, TestExchange& exchange) -> asio::awaitable<void> {
        TestHeaders headers { { "X-Reason", "kept" } };
        co_await exchange.respond(401, std::move(headers), std::string(1000, 'x'));
    } };
    auto outcome = run_task(runtime, [&]() -> asio::awaitable<Result<std::string>> {
        auto response = co_await client->send(get(server.url("/")));
        if (!response)
            co_return std::unexpected(response.error());
        EXPECT_EQ(response->content_length(), 1000u);
        // The limit of 999 is one byte short of the 1000-byte body, so the read fails with "the
        // answer's body is too big".
        auto body = co_await response->read_body(999);
        // A caller may still look at what the answer said before its body was refused.
        EXPECT_EQ(response->status(), 401u);
        EXPECT_EQ(response->header("x-reason"), "kept");
        EXPECT_EQ(response->url(), server.url("/"));
        // After the limit has been hit, further reads keep failing with the same error instead of
        // going on with the body.
        auto after = co_await response->next_chunk();
        EXPECT_EQ(after, std::unexpected(AppError::network_error("the answer's body is too big")));
        co_return body;
    }());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), AppError::network_error("the answer's body is too big"));
}

TEST_F(HttpClientTest, RefusesHeaderValuesWithLineBreaks)
{
    TestServer server { ok };
    auto request = get(server.url("/"));
    // A CR/LF in any header value, or in the authorization value, makes the request fail before
    // anything is sent, as the empty request list shows.
    request.headers.push_back({ "X-Test", "a\r\nInjected: yes" });
    EXPECT_FALSE(fetch(std::move(request)));
    auto token = get(server.url("/"));
    token.authorization = Secret { "Bearer a\nb" };
    EXPECT_FALSE(fetch(std::move(token)));
    EXPECT_TRUE(server.requests().empty());
}

}
