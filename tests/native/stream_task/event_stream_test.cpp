// The event-stream task against the development service and, for the 401 race and the limits, an in-process server.
#include "net/sse.h"
#include "net/stream.h"

#include "auth/watcher.h"
#include "clients.h"
#include "service_fixture.h"
#include "temp_dir.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Expected signal shapes, built the same way the stream task reports them so that whole JSON
// values can be compared.
json connected() { return { { "type", "connected" } }; }
json event_signal(json event) { return { { "type", "event" }, { "event", std::move(event) } }; }

// Short limits, so that failures and silence are seen quickly.
StreamLimits quick(std::chrono::milliseconds silence = 10s)
{
    // Reconnect waits start at 20 ms and are capped at 100 ms. silence is how long a connection
    // may go without bytes before it is dropped.
    return { .silence = silence, .retry = { .first = 20ms, .longest = 100ms } };
}

// Each test gets the shared development service, a client whose session token lives in its own
// in-memory secret store, and a local store on a temporary folder for the account watcher.
struct EventStreamTest : ::testing::Test {
    DevService& service = shared_dev_service();
    Runtime runtime { 3 };
    std::shared_ptr<MemorySecretStore> session = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ApiClient> client = make_test_client(service.base_url(), service.ca_pem(), session);
    TempDir data;
    std::shared_ptr<LocalStore> store = LocalStore::open(data.path() / "server", std::make_shared<MemorySecretStore>());
    EventLog events;
    std::string token;

    void SetUp() override
    {
        // Reset first, so nothing set on the service by earlier tests carries over. Then a fresh
        // token for ann is stored.
        service.reset();
        token = service.token_for("ann");
        ASSERT_TRUE(client->store_session_token(Secret { token }));
    }
    // The stream, with the account watcher beside it to tell when the session ends.
    std::pair<std::unique_ptr<BackgroundTask>, std::unique_ptr<BackgroundTask>> start(StreamLimits limits = quick())
    {
        // Both tasks write to the same event log: the stream adds messenger-signal entries and the
        // watcher adds account entries.
        return { std::make_unique<BackgroundTask>(runtime, event_stream_task(client, events.sink(), limits)),
            std::make_unique<BackgroundTask>(runtime, account_watcher(client, store, events.sink())) };
    }
    std::vector<json> signals() { return events.payloads("messenger-signal"); }
    bool wait_signed_out()
    {
        // Waits until the watcher logs an account entry with signedIn false.
        return events.wait_until([](auto const& entries) {
            return std::ranges::any_of(entries, [](auto const& entry) { return entry.name == "account" && entry.payload["signedIn"] == false; });
        });
    }
};

TEST_F(EventStreamTest, PassesTheServiceRecordsToEveryWindow)
{
    auto tasks = start();
    ASSERT_TRUE(events.wait_for("messenger-signal", 1));
    EXPECT_EQ(signals()[0], connected());

    json presence = { { "type", "presence" }, { "handle", "bob" }, { "list", { 1, "two", nullptr } } };
    // Four records are posted: data that is not JSON, an unknown name, an array nested 50,000
    // deep, and a valid presence object. Only the last should follow the initial connected signal.
    service.control("POST", "/event", { { "user", "ann" }, { "name", "messenger" }, { "data", "not json {" } });
    service.control("POST", "/event", { { "user", "ann" }, { "name", "other" }, { "data", "{}" } });
    service.control("POST", "/event", { { "user", "ann" }, { "name", "messenger" }, { "data", std::string(50'000, '[') + std::string(50'000, ']') } });
    service.control("POST", "/event", { { "user", "ann" }, { "event", presence } });
    ASSERT_TRUE(events.wait_for("messenger-signal", 2));
    EXPECT_EQ(signals(), (std::vector<json> { connected(), event_signal(presence) })) << "bad, too deep and unknown records are skipped";
    EXPECT_EQ(service.control("GET", "/streams")["streams"].size(), 1u) << "and the connection goes on";
}

TEST_F(EventStreamTest, ConnectsAgainAfterRefusals)
{
    // The first three stream requests get 503. The task must keep retrying on its short backoff
    // without signing out.
    service.control("POST", "/faults", { { "path", "/api/events" }, { "status", 503 }, { "times", 3 } });
    auto tasks = start();
    ASSERT_TRUE(events.wait_for("messenger-signal", 1));
    EXPECT_EQ(signals(), std::vector<json> { connected() });
    EXPECT_TRUE(service.wait_requests("/api/events", 3));
    EXPECT_TRUE(client->is_signed_in());
}

TEST_F(EventStreamTest, ASilentConnectionIsGivenUp)
{
    // The service's keep-alive comes only every 20 s; a second of silence ends the connection.
    auto tasks = start(quick(1s));
    // Every connection greets again, so a second connected signal shows the first was dropped for
    // silence and a new one was made.
    ASSERT_TRUE(events.wait_for("messenger-signal", 2));
    EXPECT_EQ(signals(), (std::vector<json> { connected(), connected() }));
}

TEST_F(EventStreamTest, AnAnswerHeadThatNeverComesCountsAsSilence)
{
    // The first stream request hangs before any answer head arrives. The silence limit must cover
    // that wait too, or the task would wait forever.
    service.control("POST", "/faults", { { "path", "/api/events" }, { "mode", "hang" }, { "times", 1 } });
    auto tasks = start(quick(1s));
    ASSERT_TRUE(events.wait_for("messenger-signal", 1));
    EXPECT_EQ(signals(), std::vector<json> { connected() });
    EXPECT_TRUE(service.wait_requests("/api/events", 1)) << "the hung request was given up";
}

TEST_F(EventStreamTest, TheServiceEndingTheSessionSignsOut)
{
    auto tasks = start();
    ASSERT_TRUE(events.wait_for("messenger-signal", 1));
    // Revoking the token makes the service end the session. The watcher then signs out, and the
    // stored token is removed.
    service.control("POST", "/revoke", { { "token", token } });
    ASSERT_TRUE(wait_signed_out());
    EXPECT_FALSE(session->stored());
}

TEST_F(EventStreamTest, A401ToTheCurrentTokenSignsOut)
{
    // A token the service does not know gets a 401 on the first stream request, which signs out
    // before any greeting.
    ASSERT_TRUE(client->store_session_token(Secret { "vd1.no-such-session" }));
    auto tasks = start();
    ASSERT_TRUE(wait_signed_out());
    EXPECT_TRUE(signals().empty());
}

TEST_F(EventStreamTest, SigningOutClosesTheStreamAndSigningInOpensItAtOnce)
{
    auto tasks = start();
    ASSERT_TRUE(events.wait_for("messenger-signal", 1));
    int before = service.last_request();
    client->clear_session_token();
    EXPECT_TRUE(service.wait_requests("/api/events", 1, before)) << "the stream was closed";
    // Storing a token again must reopen the stream without waiting out a backoff; a second
    // connected signal shows it did.
    ASSERT_TRUE(client->store_session_token(Secret { service.token_for("ann") }));
    ASSERT_TRUE(events.wait_for("messenger-signal", 2));
}

TEST(EventStreamLimitTest, AServiceThatNeverEndsALineIsDroppedAndTheStreamConnectsAgain)
{
    // The first connection greets, then trickles bytes without a line end for as long as it is read.
    std::atomic<int> requests { 0 };
    std::atomic<std::size_t> trickled { 0 };
    TestServer server { [&](TestRequest, TestExchange& exchange) -> asio::awaitable<void> {
        // Every connection greets with hello. Later connections then hold open, while the first
        // writes 64 KiB pieces with no line end until 64 times the record limit has been sent.
        bool first = ++requests == 1;
        co_await exchange.begin_chunked(200);
        co_await exchange.write_chunk("event: hello\ndata: {}\n\n");
        if (!first)
            co_await exchange.hold();
        std::string const piece(64 * 1024, 'x');
        while (trickled < 64 * limits::sse_record_bytes) {
            co_await exchange.write_chunk(piece);
            trickled += piece.size();
        }
    } };
    Runtime runtime { 3 };
    auto client = make_test_client(server.origin() + "/", shared_test_certificates().ca_pem, std::make_shared<MemorySecretStore>());
    ASSERT_TRUE(client->store_session_token(Secret { "a.token" }));
    EventLog events;
    BackgroundTask stream { runtime, event_stream_task(client, events.sink(), quick()) };
    // The parser overflows once the unterminated line passes the limit. The task drops that
    // connection and reconnects, and the second greeting arrives.
    ASSERT_TRUE(events.wait_for("messenger-signal", 2)) << "a second connection greeted within 15 s";
    EXPECT_EQ(events.payloads("messenger-signal"), (std::vector<json> { connected(), connected() }));
    EXPECT_EQ(requests.load(), 2);
    // The trickle stopping short of its bound shows the client closed the first connection before
    // the server finished writing.
    EXPECT_LT(trickled.load(), 64 * limits::sse_record_bytes) << "the first connection was dropped while it trickled";
    // An overflow counts as a stream failure and does not sign out.
    EXPECT_TRUE(client->is_signed_in());
}

TEST(EventStreamRaceTest, A401ToAnOlderTokenLeavesTheNewerSession)
{
    std::promise<void> arrived;
    std::atomic<int> requests { 0 };
    std::unique_ptr<TestGate> gate;
    // The first request is held at the gate until the client has switched to a newer token, and
    // only then answered with 401. Later requests get a greeting and stay open.
    TestServer server { [&](TestRequest, TestExchange& exchange) -> asio::awaitable<void> {
        if (++requests == 1) {
            arrived.set_value();
            co_await gate->wait();
            co_await exchange.respond(401, {}, "{}");
            co_return;
        }
        co_await exchange.begin_chunked(200);
        co_await exchange.write_chunk("event: hello\ndata: {}\n\n");
        co_await exchange.hold();
    } };
    // The gate is made after the server because it needs the server's executor.
    gate = std::make_unique<TestGate>(server.executor());
    Runtime runtime { 3 };
    auto session = std::make_shared<MemorySecretStore>();
    auto client = make_test_client(server.origin() + "/", shared_test_certificates().ca_pem, session);
    ASSERT_TRUE(client->store_session_token(Secret { "older.token" }));
    EventLog events;
    BackgroundTask stream { runtime, event_stream_task(client, events.sink(), quick()) };

    // Waits until the older-token request is inside the handler, so the token change below happens
    // while that request is in flight.
    arrived.get_future().wait();
    ASSERT_TRUE(client->store_session_token(Secret { "newer.token" }));
    gate->open();
    ASSERT_TRUE(events.wait_for("messenger-signal", 1));
    // The late 401 was for the older token, so the newer session must remain, and the stream
    // reconnects with it using the event-stream accept header.
    EXPECT_EQ(client->session_token()->reveal(), "newer.token");
    auto seen = server.requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer older.token");
    EXPECT_EQ(seen[1].header("authorization"), "Bearer newer.token");
    EXPECT_EQ(seen[1].header("accept"), "text/event-stream");
    gate.reset(); // before the server's run time goes
}

}
