// Signing in through a scripted browser against the development service, and signing out.
#include "auth/flow.h"

#include "async.h"
#include "auth/redirect.h"
#include "browser_script.h"
#include "clients.h"
#include "net/api_calls.h"
#include "net/reach.h"
#include "service_fixture.h"
#include "temp_dir.h"
#include "test_server.h"
#include "test_tls.h"

#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/url/parse.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A browser for the tests: it records every page it is asked to open and, when told to, follows the
// authorisation page's redirect to the loopback listener like a real browser would after the user
// approved (its header has the development service approve at once, without the account page).
class ScriptedBrowser final : public Opener {
public:
    // follow visits the authorisation page on a thread of its own. stay only records the URL. fail
    // records the URL and then reports an os error to done.
    enum class Mode { follow, stay, fail };
    // callback stays empty when the authorisation answer carried no location header.
    struct Visit {
        std::string url;
        FetchAnswer authorize;
        FetchAnswer callback;
    };

    ScriptedBrowser(std::string ca_pem, Mode mode)
        : m_ca_pem(std::move(ca_pem))
        , m_mode(mode)
    {
    }
    // Joins every follow thread. Each thread captures this, so the browser must not be destroyed
    // while a thread could still touch its members.
    ~ScriptedBrowser() override
    {
        for (auto& thread : m_threads)
            thread.join();
    }

    // The URL is recorded in every mode, and in follow mode the thread is started under the same
    // lock. done is called after the lock is released, with an error only in fail mode.
    void open_url(std::string const& url, Done done) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_opened.push_back(url);
            m_changed.notify_all();
            if (m_mode == Mode::follow)
                m_threads.emplace_back([this, url] { follow(url); });
        }
        if (m_mode == Mode::fail)
            return done(std::unexpected(AppError::os_error("no browser here")));
        done({});
    }

    // Both waits give up after 20 s and then return false. Counts let a test wait for the n-th
    // page opened or visited.
    bool wait_opened(std::size_t count = 1) { return wait([&] { return m_opened.size() >= count; }); }
    bool wait_visited(std::size_t count = 1) { return wait([&] { return m_visits.size() >= count; }); }
    std::vector<std::string> opened()
    {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }
    std::vector<Visit> visits()
    {
        std::lock_guard lock(m_mutex);
        return m_visits;
    }

private:
    // Fetches the authorisation URL with the approval header and the test CA. If the answer
    // redirects, it fetches the location, the loopback listener, without a CA. The visit is
    // recorded only after both fetches, so wait_visited sees complete visits.
    void follow(std::string const& url)
    {
        Visit visit { url, fetch({ .url = url, .headers = { "x-devservice-approve: yes" }, .ca_pem = m_ca_pem }), {} };
        if (auto location = visit.authorize.header("location"))
            visit.callback = fetch({ .url = *location });
        std::lock_guard lock(m_mutex);
        m_visits.push_back(std::move(visit));
        m_changed.notify_all();
    }
    // Waits under m_mutex for the predicate, at most 20 s.
    bool wait(std::function<bool()> done)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 20s, done);
    }

    std::string m_ca_pem;
    Mode m_mode;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_opened;
    std::vector<Visit> m_visits;
    std::vector<std::thread> m_threads;
};

// The loopback port a sign-in put into its authorisation URL.
std::uint16_t redirect_port(std::string const& authorize_url)
{
    std::smatch match;
    std::regex pattern("redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A(\\d+)%2Fcb");
    // Returns 0 when the URL holds no such redirect.
    if (!std::regex_search(authorize_url, match, pattern))
        return 0;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

// What a sign-in told the buddy list, in order; safe from any thread.
class ProgressLog {
public:
    // Stores each progress report as its event payload, so tests compare the JSON the buddy list
    // would get.
    void operator()(SignInProgress const& progress)
    {
        std::lock_guard lock(m_mutex);
        m_told.push_back(event_payload(progress));
        m_changed.notify_all();
    }
    // Waits (at most 20 s) until a stage `stage` was told; answers its payload, or null.
    json wait_for(std::string const& stage)
    {
        std::unique_lock lock(m_mutex);
        json found;
        // Each wake rescans every payload told so far and keeps the last match. On timeout found
        // is still null, which callers check with is_null().
        m_changed.wait_for(lock, 20s, [&] {
            for (auto const& told : m_told)
                if (told["stage"] == stage)
                    found = told;
            return !found.is_null();
        });
        return found;
    }
    std::vector<json> told()
    {
        std::lock_guard lock(m_mutex);
        return m_told;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<json> m_told;
};

// A keyring that shows a prompt: each write waits until the test answers it (at most 20 s).
class PromptingKeyring final : public SecretStore {
public:
    // Never holds a secret, so reading gives an empty optional and no error.
    SecretRead read_secret() override { return std::optional<Secret> {}; }
    // Blocks until answer() or 20 s, whichever comes first. Even after a timeout without an
    // answer, the write stores the secret and succeeds.
    Result<void> write_secret(Secret const& secret) override
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 20s, [this] { return m_answered; });
        m_stored = std::string(secret.reveal());
        return {};
    }
    void delete_secret() override { }
    void answer()
    {
        std::lock_guard lock(m_mutex);
        m_answered = true;
        m_changed.notify_all();
    }
    std::optional<std::string> stored()
    {
        std::lock_guard lock(m_mutex);
        return m_stored;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_answered = false;
    std::optional<std::string> m_stored;
};

// Each test starts with the shared development service reset. The session token and the store's
// key go to separate memory stores. focused counts calls of the focus callback, and progress
// collects what the sign-in told.
struct SignInTest : ::testing::Test {
    DevService& service = shared_dev_service();
    Runtime runtime { 3 };
    std::shared_ptr<MemorySecretStore> session = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ApiClient> client = make_test_client(service.base_url(), service.ca_pem(), session);
    TempDir data;
    std::shared_ptr<MemorySecretStore> key_entry = std::make_shared<MemorySecretStore>();
    std::shared_ptr<LocalStore> store = LocalStore::open(data.path() / "server", key_entry);
    SignInGate gate;
    std::atomic<int> focused { 0 };
    std::shared_ptr<ProgressLog> progress = std::make_shared<ProgressLog>();

    void SetUp() override { service.reset(); }

    // Builds the sign-in context. The progress callback captures the shared log rather than this,
    // and limits defaults to SignInLimits' own defaults.
    SignInContext context(Opener& browser, SignInLimits limits = {})
    {
        return SignInContext { client, store, gate, browser, [this] { ++focused; }, limits, [log = progress](SignInProgress const& told) { (*log)(told); } };
    }
    // Runs the sign-in to its end on the runtime and returns its result.
    Result<json> sign_in_with(Opener& browser, SignInLimits limits = {}) { return run_task(runtime, sign_in(context(browser, limits))); }
    // Spawns the sign-in on a strand and returns a future, so the test can act while the sign-in
    // waits.
    std::future<Result<json>> start_sign_in(Opener& browser, SignInLimits limits = {})
    {
        return asio::co_spawn(asio::make_strand(runtime.executor()), sign_in(context(browser, limits)), asio::use_future);
    }
    // Asks the service's "me" endpoint with the token as bearer. In these tests 200 means a live
    // session and 401 an ended one.
    long status_of_me(std::string const& token)
    {
        return fetch({ .url = service.origin() + "/api/messenger/me", .headers = { "Authorization: Bearer " + token }, .ca_pem = service.ca_pem() }).status;
    }
    // Gives an empty string when the client holds no token.
    std::string held_token() { return std::string(client->session_token().value_or(Secret {}).reveal()); }
};

TEST_F(SignInTest, SignsInThroughTheBrowserAndKeepsTheTokenNative)
{
    ScriptedBrowser browser { service.ca_pem(), ScriptedBrowser::Mode::follow };
    auto answer = sign_in_with(browser);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, (json { { "signedIn", true }, { "server", service.origin() } }));

    ASSERT_TRUE(client->is_signed_in());
    // The token the client holds is the one written to the keyring store.
    EXPECT_EQ(session->stored(), held_token());
    EXPECT_EQ(status_of_me(held_token()), 200) << "the token is a live session";
    // The token's text appears nowhere in the JSON answer.
    EXPECT_EQ(answer->dump().find(held_token()), std::string::npos);
    // The focus callback ran exactly once, after the browser came back.
    EXPECT_EQ(focused.load(), 1);

    ASSERT_EQ(browser.visits().size(), 1u);
    auto visit = browser.visits()[0];
    EXPECT_TRUE(visit.url.starts_with(service.origin() + "/oauth/authorize?response_type=code&client_id=vorn-messenger-desktop&redirect_uri=")) << visit.url;
    // The service redirected (302), and the loopback listener answered 200 with the signed-in
    // page.
    EXPECT_EQ(visit.authorize.status, 302);
    EXPECT_EQ(visit.callback.status, 200);
    EXPECT_EQ(visit.callback.body, redirect_pages::signed_in);

    // Status 0 means the fetch got no HTTP answer at all: the listener on that port is gone.
    auto later = fetch({ .url = "http://127.0.0.1:" + std::to_string(redirect_port(visit.url)) + "/cb" });
    EXPECT_EQ(later.status, 0) << "the listener is closed once the browser came back";
}

TEST_F(SignInTest, EndsASessionStillHeldAndClearsTheStoreFirst)
{
    // Sets up a session already held as "bob", with an unlocked store holding a file. A new
    // sign-in must end that session at the service and remove the folder, the key and the key
    // entry.
    auto old_token = service.token_for("bob");
    ASSERT_TRUE(client->store_session_token(Secret { old_token }));
    unlock_storage(*store);
    std::filesystem::create_directories(store->server_folder());
    std::ofstream(store->server_folder() / "messenger.bin") << "old";
    ASSERT_TRUE(store->key().get());

    ScriptedBrowser browser { service.ca_pem(), ScriptedBrowser::Mode::follow };
    auto answer = sign_in_with(browser);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(status_of_me(old_token), 401) << "the old session was ended at the service";
    EXPECT_NE(held_token(), old_token);
    EXPECT_FALSE(std::filesystem::exists(store->server_folder()));
    EXPECT_FALSE(store->key().get());
    EXPECT_FALSE(key_entry->stored());
}

TEST_F(SignInTest, WhatTheRedirectSaysEndsTheSignIn)
{
    struct Row {
        std::string mode;
        std::string message;
    };
    // Each mode makes the service's authorisation redirect fail in another way: a denial, a wrong
    // or missing issuer, or a missing code. Each row gives the sign-in error message that must
    // result. Every time the listener shows the not-signed-in page.
    for (auto const& row : std::initializer_list<Row> {
             { "deny", "The user said no" },
             { "wrong-iss", "the answer came from elsewhere" },
             { "no-iss", "the answer came from elsewhere" },
             { "no-code", "no code" },
         }) {
        SCOPED_TRACE(row.mode);
        service.control("POST", "/authorize", { { "mode", row.mode } });
        ScriptedBrowser browser { service.ca_pem(), ScriptedBrowser::Mode::follow };
        EXPECT_EQ(sign_in_with(browser), std::unexpected(AppError::sign_in_error(row.message)));
        // The follow thread records its visit only after the listener answered, which may come
        // after sign_in_with returned, so the test waits for it.
        ASSERT_TRUE(browser.wait_visited());
        EXPECT_EQ(browser.visits()[0].callback.body, redirect_pages::not_signed_in);
        EXPECT_FALSE(client->is_signed_in());
    }
}

TEST_F(SignInTest, AWrongStateIsNotFoundAndTheWaitRunsOut)
{
    // With a state that does not match, the listener answers 404 and keeps waiting. The sign-in
    // ends only when redirect_wait runs out after 5 s.
    service.control("POST", "/authorize", { { "mode", "wrong-state" } });
    ScriptedBrowser browser { service.ca_pem(), ScriptedBrowser::Mode::follow };
    // The browser's visit to the service and to the listener comes well within the wait.
    EXPECT_EQ(sign_in_with(browser, { .redirect_wait = 5s }), std::unexpected(AppError::sign_in_error("the sign-in timed out")));
    ASSERT_TRUE(browser.wait_visited());
    EXPECT_EQ(browser.visits()[0].callback.status, 404);
    EXPECT_FALSE(client->is_signed_in());
}

TEST_F(SignInTest, CancelEndsTheWaitAndClosesTheListener)
{
    // Cancelling the gate with no sign-in running must not make the next sign-in start out
    // cancelled.
    cancel_sign_in(gate); // with nothing running: no effect
    ScriptedBrowser browser { service.ca_pem(), ScriptedBrowser::Mode::stay };
    auto running = start_sign_in(browser);
    ASSERT_TRUE(browser.wait_opened());
    // The second cancel must change nothing; the result is still a single "cancelled".
    cancel_sign_in(gate);
    cancel_sign_in(gate);
    EXPECT_EQ(running.get(), std::unexpected(AppError::sign_in_error("cancelled")));
    auto late = fetch({ .url = "http://127.0.0.1:" + std::to_string(redirect_port(browser.opened()[0])) + "/cb" });
    EXPECT_EQ(late.status, 0) << "nobody listens any more";
    EXPECT_FALSE(client->is_signed_in());
}

// Whether something on 127.0.0.1 takes a connection to `port`.
bool takes_connections(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

TEST_F(SignInTest, TheDesktopBrowserKeepsNoListenerOpenAndItsFailureGivesTheAddress)
{
    {
        // A browser that keeps running: once the sign-in is cancelled, its port refuses connections
        // although the browser the listener was made for still lives.
        TempDir folder;
        // The script stands in for the desktop browser in its own temporary folder. It reports the
        // arguments and pid it was started with, and its single argument is the authorisation URL.
        BrowserScript script { folder.path() };
        auto browser = make_desktop_opener(100ms);
        auto running = start_sign_in(*browser);
        auto report = script.wait_report();
        ASSERT_TRUE(report) << "the browser was started within 10 s";
        ASSERT_EQ(report->arguments.size(), 1u);
        auto port = redirect_port(report->arguments[0]);
        ASSERT_NE(port, 0);
        // Cancels while the browser process still runs, which shows the listener's closing does
        // not depend on the browser exiting.
        cancel_sign_in(gate);
        ASSERT_EQ(running.wait_for(20s), std::future_status::ready) << "the cancelled sign-in answered within 20 s";
        EXPECT_EQ(running.get(), std::unexpected(AppError::sign_in_error("cancelled")));
        // Signal 0 sends nothing; kill only checks that the process exists.
        EXPECT_EQ(::kill(report->pid, 0), 0) << "the browser still runs";
        EXPECT_FALSE(takes_connections(port)) << "the browser holds no copy of the listener";
        script.release();
        // release lets the script exit, and wait_gone then checks that it was reaped.
        EXPECT_TRUE(BrowserScript::wait_gone(report->pid)) << "the browser was reaped within 10 s";
    }
    {
        // A browser that fails: the user is given the address to open, and the listener waits for it.
        // The grace is longer than the script can take, so its failure is told at its exit however
        // busy the machine.
        TempDir folder;
        // "exit 1" makes the script fail. The 60 s grace given to make_desktop_opener is far
        // longer than the script runs, so the failure is reported when the script exits.
        BrowserScript script { folder.path(), "exit 1" };
        auto browser = make_desktop_opener(60s);
        auto running = start_sign_in(*browser);
        auto told = progress->wait_for("openYourself");
        ASSERT_FALSE(told.is_null()) << "the address to open was told within 20 s";
        // The reason names the script's path and its exit status.
        EXPECT_EQ(told["reason"], "the browser cannot be opened (" + script.path().string() + " exited with status 1)");
        EXPECT_EQ(running.wait_for(0s), std::future_status::timeout) << "the sign-in still waits";
        ScriptedBrowser by_hand { service.ca_pem(), ScriptedBrowser::Mode::follow };
        // A person opening the told address by hand: a following browser visits it, and the
        // still-waiting listener completes the sign-in.
        by_hand.open_url(told["url"], [](Result<void>) { });
        ASSERT_EQ(running.wait_for(20s), std::future_status::ready) << "the sign-in answered within 20 s of the address being opened";
        auto answer = running.get();
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_TRUE(client->is_signed_in());
        // told was read before the sign-in finished, so the check shows that no payload about the
        // open address carries the token.
        EXPECT_EQ(told.dump().find(held_token()), std::string::npos) << "the token never reaches the page";
    }
}

TEST_F(SignInTest, ANewerSignInCancelsTheOneWaiting)
{
    // The first sign-in waits in stay mode. The second, which follows, must cancel it and succeed.
    ScriptedBrowser first_browser { service.ca_pem(), ScriptedBrowser::Mode::stay };
    auto first = start_sign_in(first_browser);
    ASSERT_TRUE(first_browser.wait_opened());

    ScriptedBrowser second_browser { service.ca_pem(), ScriptedBrowser::Mode::follow };
    auto second = sign_in_with(second_browser);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(first.get(), std::unexpected(AppError::sign_in_error("cancelled")));
    EXPECT_TRUE(client->is_signed_in());
    // Each sign-in opened its own listener on a different port.
    EXPECT_NE(redirect_port(first_browser.opened()[0]), redirect_port(second_browser.opened()[0]));
}

// A service of its own for the exchange races: its authorisation page approves at once and its token
// endpoint holds every exchange until the test has seen it arrive, then answers those it is told to.
struct ExchangeService {
    // mutex guards exchanges and answered. answered is set before any sign-in starts.
    std::mutex mutex;
    std::condition_variable changed;
    int exchanges = 0;
    std::set<int> answered; // exchanges (numbered from 1) that get a token
    // The authorisation page redirects at once to the redirect_uri with code "c", the request's
    // own state and this server's origin as issuer. Paths other than the token endpoint get 404.
    TestServer server { [this](TestRequest request, TestExchange& exchange) -> asio::awaitable<void> {
        auto target = boost::urls::url_view(request.target);
        if (target.path() == "/oauth/authorize") {
            auto params = target.params();
            std::string location = (*params.find("redirect_uri")).value;
            location += "?code=c&state=" + std::string((*params.find("state")).value) + "&iss=" + server.origin();
            { TestHeaders headers { { std::string("location"), location } }; co_await exchange.respond(302, std::move(headers)); }
            co_return;
        }
        if (target.path() != "/api/oauth/token") {
            co_await exchange.respond(404, {}, "Not found");
            co_return;
        }
        // Token requests are numbered 1, 2, 3 in arrival order under the lock, and waiters are
        // woken after it is released.
        int number = 0;
        bool answer = false;
        {
            std::lock_guard lock(mutex);
            number = ++exchanges;
            answer = answered.contains(number);
        }
        changed.notify_all();
        if (!answer) {
            // An exchange not listed in answered is never answered. Only a cancel can end the
            // sign-in waiting on it.
            co_await exchange.hold();
            co_return;
        }
        { TestHeaders headers { { std::string("content-type"), std::string("application/json") } }; co_await exchange.respond(200, std::move(headers), "{\"access_token\":\"vd1.exchange-" + std::to_string(number) + "\"}"); }
    } };

    bool wait_exchanges(int count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return exchanges >= count; });
    }
};

TEST_F(SignInTest, ACancelOrANewerSignInAlsoEndsACodeExchangeInFlight)
{
    ExchangeService exchanges;
    // Points the client at this service. Exchanges 1 (cancelled) and 2 (the older sign-in) are
    // held, and only 3 (the newer sign-in) gets a token.
    client = make_test_client(exchanges.server.origin() + "/", shared_test_certificates().ca_pem, session);
    exchanges.answered = { 3 };

    ScriptedBrowser stuck_browser { shared_test_certificates().ca_pem, ScriptedBrowser::Mode::follow };
    auto stuck = start_sign_in(stuck_browser);
    // The cancel comes only after the first exchange reached the token endpoint, so it must end an
    // exchange in flight.
    ASSERT_TRUE(exchanges.wait_exchanges(1));
    cancel_sign_in(gate);
    ASSERT_EQ(stuck.wait_for(20s), std::future_status::ready) << "the exchange was left running";
    EXPECT_EQ(stuck.get(), std::unexpected(AppError::sign_in_error("cancelled")));
    EXPECT_FALSE(client->is_signed_in());

    ScriptedBrowser older_browser { shared_test_certificates().ca_pem, ScriptedBrowser::Mode::follow };
    auto older = start_sign_in(older_browser);
    ASSERT_TRUE(exchanges.wait_exchanges(2));
    ScriptedBrowser newer_browser { shared_test_certificates().ca_pem, ScriptedBrowser::Mode::follow };
    auto newer = sign_in_with(newer_browser);
    ASSERT_TRUE(newer) << newer.error().message;
    ASSERT_EQ(older.wait_for(20s), std::future_status::ready) << "the older exchange was left running";
    EXPECT_EQ(older.get(), std::unexpected(AppError::sign_in_error("cancelled")));
    // The token held is the one from the third exchange, the newer sign-in's.
    EXPECT_EQ(held_token(), "vd1.exchange-3");
}

TEST_F(SignInTest, TheTokenAnswerDecidesTheOutcome)
{
    struct Row {
        std::string name;
        int status;
        json body;
        std::string content_type;
        std::optional<AppError> error; // none: signed in with the body's token
    };
    // Each row makes the token endpoint answer with the given status, body and content type. A
    // refusal with an error_description yields that description, and a refusal with only an error
    // code yields the code. An HTML page yields a fixed sign-in message. A missing, empty or
    // CR/LF-bearing access token yields a network error.
    for (auto const& row : std::vector<Row> {
             { "refused with a description", 400, { { "error", "invalid_grant" }, { "error_description", "expired" } }, "application/json", AppError::sign_in_error("expired") },
             { "refused with a code only", 400, { { "error", "invalid_grant" } }, "application/json", AppError::sign_in_error("invalid_grant") },
             { "refused with a page", 500, "<html>down</html>", "text/html", AppError::sign_in_error("vorn didn't accept the sign-in") },
             { "no access token", 200, { { "token_type", "Bearer" } }, "application/json", AppError::network_error("the token answer could not be read") },
             { "an empty access token", 200, { { "access_token", "" } }, "application/json", AppError::network_error("the token answer holds no usable access token") },
             { "a token that would split its header", 200, { { "access_token", "vd1.a\r\nX-Evil: 1" } }, "application/json", AppError::network_error("the token answer holds no usable access token") },
             { "a usable token", 200, { { "access_token", "vd1.given" } }, "application/json", std::nullopt },
         }) {
        SCOPED_TRACE(row.name);
        // Clears the previous row's session, so each row starts signed out.
        client->clear_session_token();
        service.control("POST", "/faults", { { "path", "/api/oauth/token" }, { "status", row.status }, { "body", row.body }, { "contentType", row.content_type } });
        ScriptedBrowser browser { service.ca_pem(), ScriptedBrowser::Mode::follow };
        auto answer = sign_in_with(browser);
        if (row.error) {
            EXPECT_EQ(answer, std::unexpected(*row.error));
            EXPECT_FALSE(client->is_signed_in());
        } else {
            ASSERT_TRUE(answer) << answer.error().message;
            EXPECT_EQ(held_token(), "vd1.given");
        }
    }
}

TEST_F(SignInTest, ATokenAnswerPastTheServiceAnswerLimitIsRefused)
{
    // An answer one byte over the API answer limit must be refused, whether or not its length is
    // declared up front. Both cases give the body-too-big network error.
    for (bool declared : { true, false }) {
        SCOPED_TRACE(declared ? "its length declared" : "its length not declared");
        client->clear_session_token();
        service.control("POST", "/faults",
            { { "path", "/api/oauth/token" }, { "mode", "sized" }, { "size", limits::api_answer_bytes + 1 }, { "declareLength", declared },
                { "contentType", "application/json" } });
        ScriptedBrowser browser { service.ca_pem(), ScriptedBrowser::Mode::follow };
        EXPECT_EQ(sign_in_with(browser), std::unexpected(AppError::network_error(std::string(http_texts::body_too_big))));
        EXPECT_FALSE(client->is_signed_in());
    }
}

TEST_F(SignInTest, WithoutABrowserTheAddressIsToldAndOpeningItSignsIn)
{
    // In fail mode the URL is still recorded. The sign-in then tells openYourself with the
    // browser's error text as reason and the same URL.
    ScriptedBrowser no_browser { service.ca_pem(), ScriptedBrowser::Mode::fail };
    auto running = start_sign_in(no_browser);
    auto told = progress->wait_for("openYourself");
    ASSERT_FALSE(told.is_null()) << "the address to open was told within 20 s";
    EXPECT_EQ(told["reason"], "no browser here");
    ASSERT_EQ(no_browser.opened().size(), 1u);
    EXPECT_EQ(told["url"], no_browser.opened()[0]) << "the address is the one the browser would have opened";
    // The address the user is told carries no code_verifier.
    EXPECT_EQ(told["url"].get<std::string>().find("code_verifier"), std::string::npos);

    ScriptedBrowser by_hand { service.ca_pem(), ScriptedBrowser::Mode::follow };
    by_hand.open_url(told["url"], [](Result<void>) { });
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready) << "the sign-in answered within 20 s";
    auto answer = running.get();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(session->stored(), held_token());
    EXPECT_EQ(focused.load(), 1);
}

TEST_F(SignInTest, AKeyringThatRefusesKeepsTheSessionForThisRunOnly)
{
    // A refusing keyring: the session store rejects every write with this text.
    session->fail_writes("Couldn't access platform secure storage: Object does not exist at path \u201c/org/freedesktop/secrets/collection/login\u201d");
    ScriptedBrowser browser { service.ca_pem(), ScriptedBrowser::Mode::follow };
    auto answer = sign_in_with(browser);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_TRUE(client->is_signed_in());
    EXPECT_TRUE(client->is_session_for_this_run_only());
    EXPECT_EQ(status_of_me(held_token()), 200) << "the session kept in memory is a live one";
    EXPECT_FALSE(session->stored()) << "nothing reached the keyring";
    EXPECT_EQ(focused.load(), 1);
    // The sign-in told notRemembered, with the failure text classified as noKeyring.
    auto told = progress->wait_for("notRemembered");
    ASSERT_FALSE(told.is_null());
    EXPECT_EQ(told["trouble"], "noKeyring");
    EXPECT_EQ(told.dump().find(held_token()), std::string::npos);

    // The keyring works again: the next sign-in is remembered.
    session->fail_writes(std::nullopt);
    ASSERT_TRUE(sign_in_with(browser));
    EXPECT_FALSE(client->is_session_for_this_run_only());
    EXPECT_EQ(session->stored(), held_token());
}

TEST_F(SignInTest, AKeyringThatAsksIsNamedWhileTheUserAnswers)
{
    auto keyring = std::make_shared<PromptingKeyring>();
    client = make_test_client(service.base_url(), service.ca_pem(), keyring);
    ScriptedBrowser browser { service.ca_pem(), ScriptedBrowser::Mode::follow };
    SignInLimits limits;
    // After 50 ms of a blocked keyring write, the sign-in tells keyringAsking while still waiting
    // for the write.
    limits.keyring_patience = 50ms;
    auto running = start_sign_in(browser, limits);
    ASSERT_FALSE(progress->wait_for("keyringAsking").is_null()) << "the keyring's question was named within 20 s";
    EXPECT_EQ(running.wait_for(0s), std::future_status::timeout) << "the sign-in waits for the keyring";
    keyring->answer();
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready) << "the sign-in answered within 20 s of the keyring";
    ASSERT_TRUE(running.get());
    EXPECT_EQ(keyring->stored(), held_token());
    // The prompted write succeeded in the end, so notRemembered was never told.
    for (auto const& told : progress->told())
        EXPECT_NE(told["stage"], "notRemembered");
}

TEST_F(SignInTest, AServiceThatDoesNotAnswerOpensNoBrowser)
{
    // Nothing answers on loopback port 9, and the 300 ms timeout keeps the failure quick. The
    // sign-in must fail with a network error before it opens any browser.
    auto down = make_test_client("https://127.0.0.1:9/", service.ca_pem(), session, 300ms);
    client = down;
    ScriptedBrowser browser { service.ca_pem(), ScriptedBrowser::Mode::follow };
    auto answer = sign_in_with(browser);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::network);
    EXPECT_TRUE(browser.opened().empty()) << "no browser is sent to an error page";
    // check_service gives the same network error for the unreachable client and succeeds against
    // the running service.
    EXPECT_EQ(run_task(runtime, check_service(*down)).error().kind, ErrorKind::network);
    EXPECT_TRUE(run_task(runtime, check_service(*make_test_client(service.base_url(), service.ca_pem(), session))));
}

TEST(KeyringTrouble, NamesWhatTheUserCanDoAboutIt)
{
    struct Case {
        char const* failure;
        char const* trouble;
    };
    // Each row pins one keyring failure text to the category keyring_trouble gives it: noKeyring,
    // locked or refused.
    Case const cases[] = {
        { "Couldn't access platform secure storage: Object does not exist at path \u201c/org/freedesktop/secrets/collection/login\u201d", "noKeyring" },
        { "Couldn't access platform secure storage: The name org.freedesktop.secrets was not provided by any .service files", "noKeyring" },
        { "Couldn't access platform secure storage: Could not connect: No such file or directory", "noKeyring" },
        { "keychain unavailable", "noKeyring" },
        { "Couldn't access platform secure storage: Cannot create an item in a locked collection", "locked" },
        { "Couldn't access platform secure storage: the item is locked", "locked" },
        { "Platform secure storage failure: the item was not stored", "refused" },
        { "Platform secure storage failure: The operation was cancelled", "refused" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.failure);
        EXPECT_EQ(keyring_trouble(row.failure), row.trouble);
    }
}

// Signing out answers signedIn false with the server, ends the token at the service (me gives 401)
// and empties the session store.
TEST_F(SignInTest, SignOutEndsTheSessionThereAndHere)
{
    auto token = service.token_for("ann");
    ASSERT_TRUE(client->store_session_token(Secret { token }));
    auto answer = run_task(runtime, sign_out(client));
    EXPECT_EQ(answer, (json { { "signedIn", false }, { "server", service.origin() } }));
    EXPECT_EQ(status_of_me(token), 401);
    EXPECT_FALSE(session->stored());
}

TEST_F(SignInTest, SignOutAnswersWhenTheServiceIsDown)
{
    // Nobody listens: the request fails at once.
    SilentListener silent;
    // Port 9 refuses the connection at once, and sign-out still answers signed out.
    auto unreachable = make_test_client("https://127.0.0.1:9/", service.ca_pem(), session, 300ms);
    ASSERT_TRUE(unreachable->store_session_token(Secret { "vd1.some" }));
    EXPECT_EQ(run_task(runtime, sign_out(unreachable))["signedIn"], false);

    // A service that takes the connection and never answers: the time-out ends the wait.
    auto silent_client = make_test_client("https://127.0.0.1:" + std::to_string(silent.port()) + "/", service.ca_pem(), session, 300ms);
    ASSERT_TRUE(silent_client->store_session_token(Secret { "vd1.some" }));
    // Spawned with a future and bounded to 10 s, so a sign-out that hangs fails the test instead
    // of blocking it.
    auto answer = asio::co_spawn(asio::make_strand(runtime.executor()), sign_out(silent_client), asio::use_future);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get()["signedIn"], false);
    // The local session is removed even though the service never confirmed the sign-out.
    EXPECT_FALSE(session->stored());
}

}
