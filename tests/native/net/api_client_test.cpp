// The service client's session against an in-memory secret store and a loopback HTTPS service.
#include "net/vorn.h"

#include "async.h"
#include "platform/memory/secret_store_memory.h"
#include "test_server.h"

#include <boost/url/parse.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

// Parses the text as an absolute URI and copies it into an owning url; value() throws on text that
// does not parse, so a bad origin stops the test at once.
boost::urls::url url_of(std::string const& text)
{
    return boost::urls::url(boost::urls::parse_uri(text).value());
}

// The store is shared with the client, so a test can read what the client wrote and make later
// reads or writes fail after the client exists.
struct ApiClientTest : ::testing::Test {
    Runtime runtime { 3 };
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();

    // The default origin is a loopback port that no test serves, for tests that send nothing. The
    // client trusts the test authority, and value() stops the test if creation fails. make() reads
    // the `store` member when it is called, so a test that replaces `store` first gets a client
    // over the new one.
    std::shared_ptr<ApiClient> make(std::string origin = "https://127.0.0.1:9/", std::chrono::milliseconds sign_out = 5000ms)
    {
        ApiClientOptions options;
        options.http.root_certificates = shared_test_certificates().ca_pem;
        options.sign_out_timeout = sign_out;
        return ApiClient::create(url_of(origin), store, options).value();
    }
};

TEST_F(ApiClientTest, StartsFromTheStoredTokenWithoutAnyRequest)
{
    // The store must be replaced before make(), because the client reads the token when it is
    // created.
    store = std::make_shared<MemorySecretStore>("stored.token");
    auto client = make();
    EXPECT_TRUE(client->is_signed_in());
    EXPECT_EQ(client->session_token()->reveal(), "stored.token");
    auto receiver = client->subscribe_signed_in();
    // The watch already holds true when it is subscribed, with no store call in between.
    EXPECT_TRUE(receiver.borrow_and_update());

    store = std::make_shared<MemorySecretStore>();
    // Every read from this fresh store fails, so the client made next must start signed out
    // instead of failing.
    store->fail_reads("Couldn't access platform secure storage: locked");
    EXPECT_FALSE(make()->is_signed_in()) << "an unreadable token counts as none";
}

TEST_F(ApiClientTest, StoreAndClearKeepStorageMemoryAndWatchInStep)
{
    auto client = make();
    auto receiver = client->subscribe_signed_in();

    ASSERT_TRUE(client->store_session_token(Secret { "first.token" }));
    EXPECT_EQ(store->stored(), "first.token");
    EXPECT_TRUE(client->is_signed_in());
    // The first store flips the watch from false to true, so it reports a change.
    EXPECT_TRUE(receiver.has_changed());
    EXPECT_TRUE(receiver.borrow_and_update());

    ASSERT_TRUE(client->store_session_token(Secret { "first.token" }));
    // Two writes: the first store and this repeat of the same token.
    EXPECT_EQ(store->counts().writes, 2) << "storing the same token writes secure storage again";
    EXPECT_FALSE(receiver.has_changed()) << "a rotation or repeat wakes nobody";

    client->clear_session_token();
    EXPECT_FALSE(store->stored());
    EXPECT_FALSE(client->session_token());
    // Clearing flips the watch back to false.
    EXPECT_TRUE(receiver.has_changed());
    EXPECT_FALSE(receiver.borrow_and_update());

    client->clear_session_token();
    // The second clear still reaches the store, making two deletes, but the watch already holds
    // false and is not woken.
    EXPECT_EQ(store->counts().deletes, 2) << "the delete is attempted again";
    EXPECT_FALSE(receiver.has_changed());
}

TEST_F(ApiClientTest, RefusedWriteChangesNothing)
{
    auto client = make();
    ASSERT_TRUE(client->store_session_token(Secret { "kept.token" }));
    auto receiver = client->subscribe_signed_in();
    // From here every write fails with this text, and the refused store returns it as an os_error.
    store->fail_writes("Couldn't access platform secure storage: locked");
    auto refused = client->store_session_token(Secret { "new.token" });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::os_error("Couldn't access platform secure storage: locked"));
    EXPECT_EQ(client->session_token()->reveal(), "kept.token");
    EXPECT_FALSE(receiver.has_changed());

    // This client reads "kept.token", which was written before writes began to fail. Clearing it
    // first means the failing store below is the only thing that could sign it in.
    auto signed_out = make();
    signed_out->clear_session_token();
    EXPECT_FALSE(signed_out->store_session_token(Secret { "x.y" }));
    EXPECT_FALSE(signed_out->is_signed_in());
}

TEST_F(ApiClientTest, ASessionTheKeyringRefusesIsKeptForThisRunOnly)
{
    auto client = make();
    auto receiver = client->subscribe_signed_in();
    store->fail_writes("Couldn't access platform secure storage: locked");
    // keep_session_token reports the store's refusal as text but still takes the token into
    // memory, marked as for this run only.
    EXPECT_EQ(client->keep_session_token(Secret { "run.token" }), "Couldn't access platform secure storage: locked");
    EXPECT_EQ(client->session_token()->reveal(), "run.token");
    EXPECT_TRUE(client->is_session_for_this_run_only());
    EXPECT_TRUE(receiver.has_changed());
    EXPECT_TRUE(receiver.borrow_and_update());
    EXPECT_FALSE(store->stored());

    // A rotation the keyring still refuses replaces the token in memory instead of losing the session.
    EXPECT_EQ(client->replace_session_token(Secret { "run.token" }, Secret { "rotated.token" }), true);
    EXPECT_EQ(client->session_token()->reveal(), "rotated.token");
    EXPECT_FALSE(store->stored());

    // Once the keyring takes it, the session is remembered after all.
    store->fail_writes(std::nullopt);
    EXPECT_EQ(client->replace_session_token(Secret { "rotated.token" }, Secret { "second.token" }), true);
    EXPECT_FALSE(client->is_session_for_this_run_only());
    EXPECT_EQ(store->stored(), "second.token");

    // A nullopt answer means the store accepted the token.
    EXPECT_EQ(client->keep_session_token(Secret { "third.token" }), std::nullopt);
    EXPECT_EQ(store->stored(), "third.token");
    client->clear_session_token();
    // Clearing the session also drops the run-only mark.
    EXPECT_FALSE(client->is_session_for_this_run_only());
}

TEST_F(ApiClientTest, ConcurrentStoresAndClearsNeverLeaveTokenAndWatchApart)
{
    auto client = make();
    auto receiver = client->subscribe_signed_in();
    // 200 rounds of 4 threads. The parity of t + round gives two storing threads and two clearing
    // threads per round, in scheduler order; in round 0, threads 1 and 3 store "token.1" and
    // "token.3", and threads 0 and 2 clear.
    for (int round = 0; round < 200; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                if ((t + round) % 2)
                    (void)client->store_session_token(Secret { "token." + std::to_string(t) });
                else
                    client->clear_session_token();
            });
        }
        for (auto& thread : threads)
            thread.join();
        // After the joins, the watch, the in-memory token and the store must all agree, whatever
        // order the threads ran in.
        bool watched = receiver.borrow_and_update();
        ASSERT_EQ(watched, client->is_signed_in()) << "round " << round;
        ASSERT_EQ(store->stored().has_value(), client->is_signed_in()) << "round " << round;
        if (auto token = client->session_token()) {
            // The stored text must equal the token in memory, not merely be present as well.
            ASSERT_EQ(store->stored(), std::string(token->reveal())) << "round " << round;
        }
    }
}

TEST_F(ApiClientTest, UnauthorizedClearsOnlyTheTokenThatWasSent)
{
    auto client = make();
    ASSERT_TRUE(client->store_session_token(Secret { "old.token" }));
    ASSERT_TRUE(client->store_session_token(Secret { "rotated.token" }));
    // The token sent is compared with the current one: "old.token" was rotated away, so nothing is
    // cleared and false comes back.
    EXPECT_FALSE(client->clear_session_token_if_current(Secret { "old.token" }));
    EXPECT_TRUE(client->is_signed_in());
    EXPECT_TRUE(client->clear_session_token_if_current(Secret { "rotated.token" }));
    EXPECT_FALSE(client->is_signed_in());
    EXPECT_FALSE(store->stored());
    // Once cleared, no token matches, so the same call answers false.
    EXPECT_FALSE(client->clear_session_token_if_current(Secret { "rotated.token" }));
}

TEST_F(ApiClientTest, AccountAndServerText)
{
    EXPECT_EQ(server_url("https://localhost:8443///"), "https://localhost:8443");
    auto client = make("https://localhost:8443/");
    EXPECT_EQ(client->server_url(), "https://localhost:8443");
    EXPECT_EQ(account_json(client->account_snapshot()), nlohmann::json::parse(R"({"signedIn":false,"server":"https://localhost:8443"})"));
    ASSERT_TRUE(client->store_session_token(Secret { "t.t" }));
    EXPECT_EQ(account_json(client->account_snapshot()), nlohmann::json::parse(R"({"signedIn":true,"server":"https://localhost:8443"})"));
}

TEST_F(ApiClientTest, EndSessionSignsOutAtTheServiceAndHere)
{
    // The service answers each request with 200 and a set-auth-token header, to show that
    // end_session ignores it.
    TestServer service { [](TestRequest, TestExchange& exchange) -> asio::awaitable<void> {
        { TestHeaders headers { { std::string("set-auth-token"), std::string("rotated.token") } }; co_await exchange.respond(200, std::move(headers), std::string("{}")); }
    } };
    auto client = make(service.origin() + "/");
    ASSERT_TRUE(client->store_session_token(Secret { "session.token" }));
    // run_task gives back the task's result, so the checks below see the finished sign-out.
    run_task(runtime, client->end_session());
    ASSERT_EQ(service.requests().size(), 1u);
    auto seen = service.requests()[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/api/auth/sign-out");
    EXPECT_EQ(seen.header("authorization"), "Bearer session.token");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.body, "{}");
    // The local sign-out happens after the request and does not take the rotated token from the
    // answer.
    EXPECT_FALSE(client->is_signed_in()) << "a rotated header is not taken here";
    EXPECT_FALSE(store->stored());
}

TEST_F(ApiClientTest, EndSessionWithoutATokenSendsNothing)
{
    TestServer service { [](TestRequest, TestExchange& exchange) -> asio::awaitable<void> { co_await exchange.respond(204); } };
    auto client = make(service.origin() + "/");
    run_task(runtime, client->end_session());
    EXPECT_TRUE(service.requests().empty());
    // With no token, nothing is sent, but one delete of the stored token is still attempted.
    EXPECT_EQ(store->counts().deletes, 1);
    EXPECT_FALSE(client->account_snapshot().signed_in);
}

TEST_F(ApiClientTest, EndSessionGivesUpOnASilentServiceAndStillSignsOut)
{
    TestServer service { [](TestRequest, TestExchange& exchange) -> asio::awaitable<void> { co_await exchange.hold(); } };
    // The sign-out limit is 200 ms. The service holds every request, so end_session must end by
    // this limit.
    auto client = make(service.origin() + "/", 200ms);
    ASSERT_TRUE(client->store_session_token(Secret { "session.token" }));
    run_task(runtime, client->end_session());
    EXPECT_FALSE(client->is_signed_in());
    // On a busy machine the deadline may pass before the request has arrived (the handshake is
    // silence too): whatever did arrive is the sign-out.
    for (auto const& seen : service.requests())
        EXPECT_EQ(seen.target, "/api/auth/sign-out");
}

TEST_F(ApiClientTest, A401ToTheBearerTokenOfARequestThroughTheClientEndsThatSession)
{
    TestServer service { [](TestRequest request, TestExchange& exchange) -> asio::awaitable<void> {
        // Only the bearer of "current.token" gets 401. Any other token gets 200.
        unsigned status = request.header("authorization") == "Bearer current.token" ? 401 : 200;
        { TestHeaders headers { { std::string("set-auth-token"), std::string("other.token") } }; co_await exchange.respond(status, std::move(headers), "{\"error\":\"expired\"}"); }
    } };
    auto client = make(service.origin() + "/");
    ASSERT_TRUE(client->store_session_token(Secret { "current.token" }));
    auto status = run_task(runtime, [&]() -> asio::awaitable<unsigned> {
        HttpRequest request;
        request.url = service.url("/api/messenger/state");
        // The token is captured before sending, so the one compared after a 401 is the one that
        // was sent.
        auto token = client->session_token();
        ApiClient::with_bearer(request, *token);
        auto response = co_await client->http_client().send(std::move(request));
        // A transport failure gives 0, which fails the status check below.
        if (!response)
            co_return 0;
        if (response->status() == 401)
            client->clear_session_token_if_current(*token);
        co_return response->status();
    }());
    EXPECT_EQ(status, 401u);
    EXPECT_FALSE(client->is_signed_in()) << "a 401 to the current token ends the session";
    EXPECT_FALSE(store->stored());
}

}
