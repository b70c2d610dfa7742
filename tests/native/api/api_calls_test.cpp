// The pages' service calls against the development service and, for the races, an in-process server.
#include "net/api_calls.h"

#include "async.h"
#include "clients.h"
#include "service_fixture.h"
#include "test_server.h"

#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <future>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A 1×1 PNG.
constexpr std::string_view tiny_png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Each row pairs a text with its bytes, nullopt meaning refusal. "+/+/" checks the last two
// alphabet characters: 62,63,62,63 are bits 111110 111111 111110 111111, i.e. fb ff bf. "Zh==" is
// refused because 'h' (33, 100001) leaves the low bits 0001 after the byte 'f', where 'g' (32)
// leaves 0000.
TEST(Base64Test, AcceptsOnlyCanonicalStandardText)
{
    struct Row {
        std::string_view text;
        std::optional<std::string_view> bytes;
    };
    for (auto const& row : std::initializer_list<Row> {
             { "", "" },
             { "Zg==", "f" },
             { "Zm8=", "fo" },
             { "Zm9v", "foo" },
             { "+/+/", "\xfb\xff\xbf" },
             { "Zg", std::nullopt },        // padding left out
             { "Zg=", std::nullopt },       // length not a multiple of 4
             { "Zh==", std::nullopt },      // bits beyond the byte are not zero
             { "Zm9=", std::nullopt },      // the same for two bytes
             { "Zm9v\n", std::nullopt },    // a line break
             { "Zm 9", std::nullopt },      // a space
             { "Z===", std::nullopt },      // three pad characters
             { "Zg==Zm9v", std::nullopt },  // padding in the middle
             { "-_-_", std::nullopt },      // the URL-safe alphabet
         }) {
        SCOPED_TRACE(std::string(row.text));
        auto decoded = decode_base64_strict(row.text);
        if (row.bytes)
            EXPECT_EQ(decoded, std::string(*row.bytes));
        else
            EXPECT_FALSE(decoded);
    }
}

// The match is exact: no case folding, no parameters, no surrounding space, and no alias such as
// image/jpg.
TEST(PictureTypeTest, ComparesExactly)
{
    for (auto type : { "image/jpeg", "image/png", "image/gif", "image/webp" })
        EXPECT_TRUE(is_picture_type(type)) << type;
    for (auto type : { "image/PNG", "Image/png", "image/png; charset=x", "image/svg+xml", "image/jpg", "", "image/png " })
        EXPECT_FALSE(is_picture_type(type)) << type;
}

// The development service is shared between tests and reset before each one, so faults and
// rotations set by an earlier test do not carry over. The in-memory store is kept so tests can
// inspect what the client wrote.
struct DevServiceCallTest : ::testing::Test {
    DevService& service = shared_dev_service();
    Runtime runtime { 3 };
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ApiClient> client = make_test_client(service.base_url(), service.ca_pem(), store);

    void SetUp() override { service.reset(); }

    // An ASSERT inside this helper returns only from the helper; the calling test goes on after a
    // failure.
    void sign_in_as(std::string const& user = "ann") { ASSERT_TRUE(client->store_session_token(Secret { service.token_for(user) })); }

    // Runs one page call to completion on the runtime and hands back its result.
    Result<json> api(std::string method, std::string path, std::optional<json> body = std::nullopt, ServiceCallLimits limits = {})
    {
        return run_task(runtime, api_call(client, std::move(method), std::move(path), std::move(body), limits));
    }
    Result<json> upload(std::string path, std::string type, std::string base64)
    {
        return run_task(runtime, upload_call(client, std::move(path), std::move(type), std::move(base64)));
    }
    // Installs a rule on the service's control endpoint that makes the named path answer as
    // described.
    void fault(json options) { service.control("POST", "/faults", std::move(options)); }
};

// Every refusal must come before anything is sent, which the request counter checks at the end.
// Methods must be exact uppercase, and HEAD and OPTIONS are refused. The upload rows show the
// order of checks: strict base64 first, then the picture type, then the path. Each row repairs one
// earlier fault, so "Zg" is refused for its bytes though its type and path are bad too.
TEST_F(DevServiceCallTest, RefusalsComeBeforeAnyRequest)
{
    sign_in_as();
    int before = service.last_request();
    struct Row {
        std::string method;
        std::string path;
        AppError error;
    };
    for (auto const& row : std::initializer_list<Row> {
             { "get", "/me", AppError::refused_error("method") },
             { "HEAD", "/me", AppError::refused_error("method") },
             { "OPTIONS", "/me", AppError::refused_error("method") },
             { "GET", "/../oauth/token", AppError::refused_error("path") },
             { "GET", "", AppError::refused_error("path") },
             { "POST", "//elsewhere/x", AppError::refused_error("path") },
         }) {
        SCOPED_TRACE(row.method + " " + row.path);
        EXPECT_EQ(api(row.method, row.path), std::unexpected(row.error));
    }

    struct UploadRow {
        std::string path;
        std::string type;
        std::string base64;
        AppError error;
    };
    for (auto const& row : std::initializer_list<UploadRow> {
             { "/../x", "text/plain", "Zg", AppError::refused_error("bytes") },
             { "/../x", "text/plain", "Zg==", AppError::refused_error("not a picture") },
             { "/../x", "image/png", "Zg==", AppError::refused_error("path") },
         }) {
        SCOPED_TRACE(row.type + " " + row.base64);
        EXPECT_EQ(upload(row.path, row.type, row.base64), std::unexpected(row.error));
    }

    // Without a session token both kinds of call are refused as unauthorized, still before
    // sending.
    client->clear_session_token();
    EXPECT_EQ(api("GET", "/me"), std::unexpected(AppError::unauthorized()));
    EXPECT_EQ(upload("/pictures/x", "image/png", std::string(tiny_png)), std::unexpected(AppError::unauthorized()));
    EXPECT_EQ(service.last_request(), before) << "nothing was sent";
}

// Each row installs a rule for /api/messenger/probe while the page asks for /probe, so the client
// adds that prefix. Whatever the status, it is passed through with the body. The data is the
// parsed JSON, or null when the body is empty, is not JSON, or has anything after the value, even
// behind a NUL. No row signs the client out.
TEST_F(DevServiceCallTest, EveryStatusReachesThePageWithItsBody)
{
    sign_in_as();
    auto ok = api("GET", "/me");
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ((*ok)["status"], 200);
    EXPECT_EQ((*ok)["data"]["profile"]["handle"], "ann");

    struct Row {
        std::string name;
        json fault;
        int status;
        json data;
    };
    for (auto const& row : std::vector<Row> {
             { "JSON", { { "status", 200 }, { "body", { { "a", 1 } } } }, 200, { { "a", 1 } } },
             { "no content", { { "status", 204 }, { "body", "" } }, 204, nullptr },
             { "server error", { { "status", 500 }, { "body", { { "error", { { "message", "broke" } } } } } }, 500, { { "error", { { "message", "broke" } } } } },
             { "HTML", { { "status", 200 }, { "body", "<!doctype html><p>hi" }, { "contentType", "text/html" } }, 200, nullptr },
             { "empty", { { "status", 200 }, { "body", "" } }, 200, nullptr },
             { "JSON with junk after it", { { "status", 200 }, { "body", "{\"a\":1} x" } }, 200, nullptr },
             { "JSON with a NUL and junk after it", { { "status", 200 }, { "body", std::string("[1]\0garbage", 11) } }, 200, nullptr },
             // A lone surrogate in the service's text is replaced, and the rest of the answer kept.
             { "lone surrogate", { { "status", 200 }, { "body", "{\"t\":\"a\\ud800b\",\"n\":2}" }, { "contentType", "application/json" } }, 200,
                 { { "t", "a\xEF\xBF\xBD" "b" }, { "n", 2 } } },
         }) {
        SCOPED_TRACE(row.name);
        auto rule = row.fault;
        rule["path"] = "/api/messenger/probe";
        fault(rule);
        auto answer = api("POST", "/probe", json { { "x", 1 } });
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ((*answer)["status"], row.status);
        EXPECT_EQ((*answer)["data"], row.data);
        EXPECT_TRUE(client->is_signed_in());
    }
}

// A 401 still answers the page with its status and body, and also clears the token from the client
// and from secure storage.
TEST_F(DevServiceCallTest, A401ToTheCurrentTokenEndsTheSessionAndStillAnswers)
{
    ASSERT_TRUE(client->store_session_token(Secret { "vd1.not-a-session" }));
    auto answer = api("GET", "/me");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["status"], 401);
    EXPECT_EQ((*answer)["data"]["error"]["message"], "Sign in to vorn first.");
    EXPECT_FALSE(client->is_signed_in());
    EXPECT_FALSE(store->stored());
}

// The head arrives with 200 but the body never does: the call still answers, keeping the status
// and giving null data instead of failing.
TEST_F(DevServiceCallTest, ABodyThatStallsPastTheTimeOutGivesNullData)
{
    sign_in_as();
    fault({ { "path", "/api/messenger/slow" }, { "mode", "stall-body" }, { "body", { { "a", "long text" } } } });
    // The head comes from the development service within the limit however busy the machine is; the
    // body never does.
    auto answer = api("GET", "/slow", std::nullopt, { .api = 3s });
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["status"], 200);
    EXPECT_TRUE((*answer)["data"].is_null());
}

// A call that gets no head at all fails as a network error, whether it hangs past 300 ms or the
// connection drops. Neither failure ends the session.
TEST_F(DevServiceCallTest, NoAnswerHeadIsANetworkFailure)
{
    sign_in_as();
    fault({ { "path", "/api/messenger/hang" }, { "mode", "hang" } });
    auto hung = api("GET", "/hang", std::nullopt, { .api = 300ms });
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().kind, ErrorKind::network);

    fault({ { "path", "/api/messenger/drop" }, { "mode", "drop" } });
    auto dropped = api("GET", "/drop");
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().kind, ErrorKind::network);
    EXPECT_TRUE(client->is_signed_in());
}

// /rotate makes the service announce a replacement token with its next answer. The client takes it
// in memory and in storage. A second call causes no further store write, showing the announcement
// came once and the new token is live.
TEST_F(DevServiceCallTest, ARotatedTokenReplacesTheSessionOnce)
{
    auto first = service.token_for("ann");
    ASSERT_TRUE(client->store_session_token(Secret { first }));
    auto rotated = service.control("POST", "/rotate", { { "token", first } })["token"].get<std::string>();

    auto answer = api("GET", "/me");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["status"], 200);
    EXPECT_EQ(client->session_token()->reveal(), rotated);
    EXPECT_EQ(store->stored(), rotated);

    auto writes = store->counts().writes;
    auto again = api("GET", "/me");
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["status"], 200) << "the new token is a live session";
    EXPECT_EQ(store->counts().writes, writes) << "no further rotation was announced";
}

// The service decodes the stored 1×1 PNG and reports its width, proving the bytes arrived intact.
TEST_F(DevServiceCallTest, UploadPutsThePictureBytes)
{
    sign_in_as();
    auto answer = upload("/pictures/0190a5f4-1e2b-7c3d-8e4f-a1b2c3d4e5f6", "image/png", std::string(tiny_png));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["status"], 200) << (*answer)["data"].dump();
    EXPECT_EQ((*answer)["data"]["picture"]["width"], 1);
}

// An in-process service that answers each request with what the test sets, after the test lets it.
struct HeldService {
    // The answer given to every request: by default 200, no extra headers and an empty JSON
    // object.
    struct Reply {
        unsigned status = 200;
        TestHeaders headers;
        std::string body = "{}";
    };
    std::mutex mutex;
    Reply reply;
    bool hold = false;
    std::promise<void> arrived;
    // The reply and the hold flag are copied under the lock, which is not held across any
    // co_await. A held request signals its arrival, waits for the gate, then reads the reply
    // again, so the test may change it while the request waits.
    TestServer server { [this](TestRequest, TestExchange& exchange) -> asio::awaitable<void> {
        Reply now;
        bool wait = false;
        {
            std::lock_guard lock(mutex);
            now = reply;
            wait = hold;
        }
        if (wait) {
            // A promise can be fulfilled only once, so each held request needs a fresh promise
            // from the test, and only one request may be held at a time.
            arrived.set_value();
            co_await gate->wait();
            std::lock_guard lock(mutex);
            now = reply;
        }
        co_await exchange.respond(now.status, std::move(now.headers), std::move(now.body));
    } };
    // Made after the server and gone before it: it belongs to the server's run time.
    std::unique_ptr<TestGate> gate = std::make_unique<TestGate>(server.executor());

    // Replaces the answer for the following requests; the lock pairs with the handler's reads on
    // the server's threads.
    void set(Reply next)
    {
        std::lock_guard lock(mutex);
        reply = std::move(next);
    }
};

// The client points at the in-process server's origin and trusts the shared test CA.
struct HeldServiceTest : ::testing::Test {
    HeldService held;
    Runtime runtime { 3 };
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ApiClient> client = make_test_client(held.server.origin() + "/", shared_test_certificates().ca_pem, store);
};

// A set-auth-token header is taken only when it differs from the token sent, contains a dot, and
// is printable ASCII or tab. The writes column counts only store writes caused by the answer,
// because the baseline is read after the row's own store_session_token.
TEST_F(HeldServiceTest, OnlyAPlausibleNewTokenIsTaken)
{
    struct Row {
        std::string name;
        std::string header;
        std::string kept;
        int writes; // secure-storage writes the answer caused: an ignored token causes none
    };
    for (auto const& row : std::initializer_list<Row> {
             { "a new token", "new.token", "new.token", 1 },
             { "a tab is allowed", "tab\t.token", "tab\t.token", 1 },
             { "the token sent", "sent.token", "sent.token", 0 },
             { "no dot", "nodot", "sent.token", 0 },
             { "a control character", "bad\x01.token", "sent.token", 0 },
             { "outside ASCII", "caf\xc3\xa9.token", "sent.token", 0 },
         }) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(client->store_session_token(Secret { "sent.token" }));
        auto writes_before = store->counts().writes;
        held.set({ 200, { { "set-auth-token", row.header } }, "{}" });
        auto answer = run_task(runtime, api_call(client, "GET", "/state", std::nullopt));
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(client->session_token()->reveal(), row.kept);
        EXPECT_EQ(store->stored(), row.kept);
        EXPECT_EQ(store->counts().writes - writes_before, row.writes);
    }
}

// 100 000 levels of nesting are refused with a network error. Exactly 256 levels are accepted and
// come back byte for byte, with the session kept.
TEST_F(HeldServiceTest, AnAnswerNestedTooDeeplyIsRefused)
{
    ASSERT_TRUE(client->store_session_token(Secret { "sent.token" }));
    held.set({ 200, {}, std::string(100'000, '[') + std::string(100'000, ']') });
    auto deep = run_task(runtime, api_call(client, "GET", "/deep", std::nullopt));
    EXPECT_EQ(deep, std::unexpected(AppError::network_error("the service's answer is refused: the JSON is nested deeper than 256 levels")));

    auto const at_limit = std::string(256, '[') + std::string(256, ']');
    held.set({ 200, {}, at_limit });
    auto answer = run_task(runtime, api_call(client, "GET", "/deep", std::nullopt));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["data"].dump(), at_limit);
    EXPECT_TRUE(client->is_signed_in());
}

TEST_F(HeldServiceTest, AnAnswerLargerThanTheDocumentLimitIsRefused)
{
    ASSERT_TRUE(client->store_session_token(Secret { "sent.token" }));
    // Yields a JSON string of exactly `bytes` bytes, quotes included; for example 4 gives "aa" in
    // quotes. So at the limit the data string holds limit - 2 characters.
    auto json_string_of = [](std::size_t bytes) { return "\"" + std::string(bytes - 2, 'a') + "\""; };
    // Carrying and reading 20 MiB takes a busy machine far longer than a small call: the hang guard
    // for these calls is wider.
    constexpr std::chrono::seconds big_call_deadline { 180 };
    held.set({ 200, {}, json_string_of(limits::api_answer_bytes) });
    auto at_limit = run_task(runtime, api_call(client, "GET", "/big", std::nullopt), big_call_deadline);
    ASSERT_TRUE(at_limit) << at_limit.error().message;
    EXPECT_EQ((*at_limit)["data"].get_ref<std::string const&>().size(), limits::api_answer_bytes - 2);

    // One byte over the limit is refused; 20971520 is 20 × 1048576, i.e. 20 MiB.
    held.set({ 200, {}, json_string_of(limits::api_answer_bytes + 1) });
    EXPECT_EQ(run_task(runtime, api_call(client, "GET", "/big", std::nullopt), big_call_deadline),
        std::unexpected(AppError::network_error("the service's answer is larger than 20971520 bytes")));
    EXPECT_TRUE(client->is_signed_in());
}

// A chunked answer has no length, so the limit applies while it streams. The server would write 64
// MiB. A count under 64 shows the client stopped the transfer after passing 20 MiB instead of
// reading it all. The counter is atomic because the server's threads write it while the test reads
// it.
TEST(ApiAnswerLimitTest, AnAnswerWithoutALengthIsRefusedOnceItPassesTheLimit)
{
    // One mebibyte at a time, with no end in sight: the call gives up after 20 of them.
    std::atomic<int> written { 0 };
    TestServer server { [&](TestRequest, TestExchange& exchange) -> asio::awaitable<void> {
        co_await exchange.begin_chunked(200);
        std::string const mebibyte(1024 * 1024, ' ');
        while (written < 64) {
            co_await exchange.write_chunk(mebibyte);
            ++written;
        }
        co_await exchange.end_chunked();
    } };
    Runtime runtime { 3 };
    auto client = make_test_client(server.origin() + "/", shared_test_certificates().ca_pem, std::make_shared<MemorySecretStore>());
    ASSERT_TRUE(client->store_session_token(Secret { "sent.token" }));
    EXPECT_EQ(run_task(runtime, api_call(client, "GET", "/endless", std::nullopt)),
        std::unexpected(AppError::network_error("the service's answer is larger than 20971520 bytes")));
    EXPECT_LT(written.load(), 64) << "the transfer ended with the refusal";
}

// When secure storage refuses the new token, the call fails with the storage's own message and the
// client keeps the token it sent.
TEST_F(HeldServiceTest, ARotatedTokenThatCannotBeKeptFailsTheCall)
{
    ASSERT_TRUE(client->store_session_token(Secret { "sent.token" }));
    store->fail_writes(std::string(secret_texts::unavailable));
    held.set({ 200, { { "set-auth-token", "new.token" } }, "{}" });
    auto answer = run_task(runtime, api_call(client, "GET", "/state", std::nullopt));
    EXPECT_EQ(answer, std::unexpected(AppError::os_error(std::string(secret_texts::unavailable))));
    EXPECT_EQ(client->session_token()->reveal(), "sent.token");
}

// Each row holds the request at the server, changes the session meanwhile, then releases the
// answer. A rotation or 401 meant for the old token must then change nothing: the page still gets
// the answer's status, but the token in memory and in storage is whatever the meanwhile step left.
TEST_F(HeldServiceTest, ALateAnswerChangesNothingAfterTheSessionChanged)
{
    struct Row {
        std::string name;
        HeldService::Reply reply;
        std::function<void(ApiClient&)> meanwhile;
        std::optional<std::string> expected;
    };
    for (auto const& row : std::vector<Row> {
             { "rotation after a sign-out", { 200, { { "set-auth-token", "rotated.token" } }, "{}" }, [](ApiClient& c) { c.clear_session_token(); }, std::nullopt },
             { "rotation after a newer sign-in", { 200, { { "set-auth-token", "rotated.token" } }, "{}" },
                 [](ApiClient& c) { ASSERT_TRUE(c.store_session_token(Secret { "newer.token" })); }, "newer.token" },
             { "401 after a newer sign-in", { 401, {}, "{}" }, [](ApiClient& c) { ASSERT_TRUE(c.store_session_token(Secret { "newer.token" })); }, "newer.token" },
         }) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(client->store_session_token(Secret { "sent.token" }));
        // A fresh promise for each row, since the previous row already fulfilled its one.
        held.arrived = {};
        auto arrived = held.arrived.get_future();
        {
            std::lock_guard lock(held.mutex);
            held.hold = true;
            held.reply = row.reply;
        }
        // Started on a strand with a future, so the test thread can block on the server's arrival
        // signal while the call runs on the runtime's threads.
        auto call = asio::co_spawn(asio::make_strand(runtime.executor()), api_call(client, "GET", "/state", std::nullopt), asio::use_future);
        arrived.wait();
        row.meanwhile(*client);
        held.gate->open();
        auto answer = call.get();
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ((*answer)["status"], row.reply.status);
        auto token = client->session_token();
        EXPECT_EQ(token ? std::optional<std::string>(std::string(token->reveal())) : std::nullopt, row.expected);
        EXPECT_EQ(store->stored(), row.expected);
        // Holding is switched off under the lock so no later request stays held.
        std::lock_guard lock(held.mutex);
        held.hold = false;
    }
}

// All three calls get a 204 with an empty body. A JSON null body means no body and no
// content-type. An object goes out as compact JSON with application/json. The query string is kept
// behind the /api/messenger prefix, and the session token goes out as a Bearer header.
TEST_F(HeldServiceTest, TheRequestCarriesWhatThePageGave)
{
    ASSERT_TRUE(client->store_session_token(Secret { "sent.token" }));
    held.set({ 204, {}, "" });
    ASSERT_TRUE(run_task(runtime, api_call(client, "POST", "/presence?x=1", json(nullptr))));
    ASSERT_TRUE(run_task(runtime, api_call(client, "GET", "/history", json { { "peer", "bob" } })));
    ASSERT_TRUE(run_task(runtime, upload_call(client, "/pictures/p", "image/gif", "R0lG")));

    auto seen = held.server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/messenger/presence?x=1");
    EXPECT_EQ(seen[0].header("content-type"), std::nullopt) << "a null body is no body";
    EXPECT_EQ(seen[0].body, "");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer sent.token");

    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].header("content-type"), "application/json");
    EXPECT_EQ(seen[1].body, R"({"peer":"bob"})");

    // Uploads send the decoded bytes with the page's type: "R0lG" decodes to "GIF".
    EXPECT_EQ(seen[2].method, "PUT") << "uploads are always PUT";
    EXPECT_EQ(seen[2].header("content-type"), "image/gif");
    EXPECT_EQ(seen[2].body, "GIF");
}

}
