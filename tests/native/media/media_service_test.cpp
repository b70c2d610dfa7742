// Media requests against the development service: what a page receives, what reaches the service,
// what lands in the media cache and what happens to the session.
#include "net/api_calls.h"
#include "net/media.h"
#include "storage/crypto.h"
#include "storage/file.h"
#include "storage/media.h"
#include "storage/store.h"

#include "async.h"
#include "clients.h"
#include "media_support.h"
#include "service_fixture.h"
#include "temp_dir.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Each test signs "ann" into the shared development service, stores her token in `token_store` and
// unlocks the local store so the media cache has a key. The session token and the storage keys
// live in separate secret stores, so a test can check that a lost session cleared only the token.
struct MediaServiceTest : ::testing::Test {
    DevService& service = shared_dev_service();
    Runtime runtime { 3 };
    TempDir folder;
    std::shared_ptr<MemorySecretStore> token_store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ApiClient> client = make_test_client(service.base_url(), service.ca_pem(), token_store);
    std::shared_ptr<MemorySecretStore> key_store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<LocalStore> store = LocalStore::open(folder.path() / "server", key_store);
    std::string token;

    void SetUp() override
    {
        service.reset();
        token = service.token_for("ann");
        ASSERT_TRUE(client->store_session_token(Secret { token }));
        unlock_storage(*store);
        ASSERT_TRUE(store->key().get());
    }

    MediaAnswer serve(std::string const& request_path, MediaLimits limits = {})
    {
        // The call blocks until serve_media finishes on the fixture's runtime.
        return run_task(runtime, serve_media(client, store, request_path, limits));
    }
    // What a page asks for a service path.
    MediaAnswer serve_service_path(std::string const& service_path, MediaLimits limits = {})
    {
        // The service path is encoded by scheme_path_of, as a page's request would carry it.
        return serve(scheme_path_of(service_path), limits);
    }

    // Uploads `bytes` as ann's picture and answers its service path.
    std::string upload_picture(std::string const& bytes, std::string const& type = "image/png")
    {
        char id[40];
        // The 24-character prefix plus 12 zero-padded digits makes 36 characters, within the
        // 40-byte buffer. The counter is raised first, so uploads end in 1, 2 and so on, and an id
        // of all zeros is never uploaded.
        std::snprintf(id, sizeof id, "0190a1b2-c3d4-7e5f-8a6b-%012zu", ++uploaded);
        std::string path = "/api/messenger/pictures/" + std::string(id);
        // The upload goes straight to the service with the bearer header, not through the client
        // under test.
        auto answer = fetch({ "PUT", service.origin() + path, { "Authorization: Bearer " + token, "Content-Type: " + type }, bytes, service.ca_pem() });
        EXPECT_EQ(answer.status, 200) << answer.body;
        return path;
    }

    void fault(json options) { service.control("POST", "/faults", std::move(options)); }

    // The requests to `path` the service saw since request number `since`.
    json requests_to(std::string const& path, int since) const
    {
        // As the tests use it, the path may end in "*" to match every request below a prefix.
        return service.control("GET", "/requests?path=" + path + "&since=" + std::to_string(since))["requests"];
    }

    std::filesystem::path cache_file(std::string const& service_path) const
    {
        // Dropping "/api/messenger" leaves the media path, such as "/pictures/<id>", which is the
        // name the cache digests.
        return media_cache_path(store->media_folder(), service_path.substr(std::string_view("/api/messenger").size()));
    }
    std::size_t cached_files() const { return files_in(store->media_folder()); }

    std::size_t uploaded = 0;
};

TEST_F(MediaServiceTest, ServesTheEncodedServicePathAndCachesIt)
{
    std::string png = tiny_png();
    std::string path = upload_picture(png);

    auto answer = serve_service_path(path);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.content_type(), "image/png");
    EXPECT_EQ(answer.body, png);
    // The headers are compared with those of a picture answer of the same type; the body plays no
    // part in them.
    EXPECT_EQ(header_pairs(answer), header_pairs(media_response("image/png", "")));
    EXPECT_TRUE(std::filesystem::is_regular_file(cache_file(path)));
    EXPECT_EQ(cached_files(), 1u);
    // The file is sealed: the picture's bytes are not in it as they are.
    auto sealed = read_whole_file(cache_file(path), limits::media_file_bytes);
    // Both the outer and the inner result of the read must hold a value before the bytes are
    // looked at.
    ASSERT_TRUE(sealed && *sealed);
    EXPECT_EQ(std::string((*sealed)->begin(), (*sealed)->end()).find(png), std::string::npos);

    // Left unencoded, the path no longer begins with "/" once its leading slashes are gone.
    EXPECT_EQ(serve(path).status, 404u);
}

TEST_F(MediaServiceTest, RefusesWhatIsNotAnEncodedMediaPath)
{
    struct Row {
        std::string name;
        std::string request_path;
        unsigned status;
    };
    // Requests are counted from here, so anything that reached the service during the loop would
    // show.
    int since = service.last_request();
    for (auto const& row : std::vector<Row> {
             { "the empty path", "/", 404 },
             { "invalid UTF-8 after decoding", scheme_path_of("/api/messenger/pictures/") + "%FF", 404 },
             { "an encoded overlong slash", scheme_path_of("/api/messenger/pictures/") + "%C0%AF", 404 },
             { "a prefix without its trailing slash", scheme_path_of("/api/messenger/pictures"), 404 },
             { "another messenger path", scheme_path_of("/api/messenger/export"), 404 },
             { "the event stream", scheme_path_of("/api/events"), 404 },
             { "two encoded leading slashes", scheme_path_of("//api/messenger/pictures/x"), 404 },
             { "dot segments, refused by the path guard", scheme_path_of("/api/messenger/pictures/../me"), 504 },
             { "an encoded dot segment", scheme_path_of("/api/messenger/avatars/%2e%2e/me"), 504 },
         }) {
        SCOPED_TRACE(row.name);
        auto answer = serve(row.request_path);
        EXPECT_EQ(answer.status, row.status);
        EXPECT_TRUE(answer.body.empty());
        EXPECT_EQ(header_pairs(answer), header_pairs(status_response(row.status)));
    }
    EXPECT_TRUE(requests_to("/api/messenger/*", since).empty()) << "a refused path must not reach the service";
    EXPECT_EQ(cached_files(), 0u);
}

TEST_F(MediaServiceTest, ManyLeadingSlashesAreDropped)
{
    std::string path = upload_picture(tiny_png());
    // The request path becomes "///" followed by the encoded path without its own first slash.
    EXPECT_EQ(serve("///" + scheme_path_of(path).substr(1)).status, 200u);
}

TEST_F(MediaServiceTest, WithoutATokenAMissFailsAndAHitIsStillServed)
{
    std::string cached = upload_picture(tiny_png());
    std::string uncached = upload_picture(tiny_png());
    ASSERT_EQ(serve_service_path(cached).status, 200u);

    // With the token cleared, a miss answers 504 without contacting the service, while a cached
    // picture still opens with the store's key.
    client->clear_session_token();
    int since = service.last_request();
    EXPECT_EQ(serve_service_path(uncached).status, 504u);
    auto hit = serve_service_path(cached);
    EXPECT_EQ(hit.status, 200u);
    EXPECT_EQ(hit.body, tiny_png());
    EXPECT_TRUE(requests_to("/api/messenger/*", since).empty());
}

TEST_F(MediaServiceTest, WhileLockedPicturesAreServedButNotCached)
{
    std::string path = upload_picture(tiny_png());
    // Only the media cache's key is cleared. The picture is still fetched and served, but nothing
    // is sealed to disk.
    store->media_key().set(std::nullopt);
    EXPECT_EQ(serve_service_path(path).body, tiny_png());
    EXPECT_EQ(cached_files(), 0u);
}

TEST_F(MediaServiceTest, AServiceStatusIsPassedOnAndNothingCached)
{
    struct Row {
        std::string name;
        json fault;
        unsigned status;
    };
    for (auto const& row : std::vector<Row> {
             { "a deleted picture", nullptr, 404 },
             { "a service failure", { { "status", 503 } }, 503 },
             { "no content", { { "status", 204 } }, 204 },
             { "forbidden", { { "status", 403 } }, 403 },
         }) {
        SCOPED_TRACE(row.name);
        // An id of all zeros is never uploaded, so with no fault set the service answers 404.
        std::string path = "/api/messenger/pictures/0190a1b2-c3d4-7e5f-8a6b-000000000000";
        if (!row.fault.is_null()) {
            json options = row.fault;
            options["path"] = path;
            fault(options);
        }
        auto answer = serve_service_path(path);
        EXPECT_EQ(answer.status, row.status);
        EXPECT_TRUE(answer.body.empty());
        EXPECT_EQ(header_pairs(answer), header_pairs(status_response(row.status)));
    }
    EXPECT_EQ(cached_files(), 0u);
    // Neither 403 nor the other statuses end the session.
    EXPECT_TRUE(client->is_signed_in());
}

TEST_F(MediaServiceTest, ATypeWithAParameterIsServedAndCachedAsReceived)
{
    std::string path = "/api/messenger/gifs/happy-cat?size=full";
    // The scheme passes the service's bytes on as they are; a fault body travels as text.
    std::string png = "PNG bytes";
    // The fault is registered on the path without its query, and the service matches it, since it
    // records the request under that path too.
    fault({ { "path", "/api/messenger/gifs/happy-cat" }, { "status", 200 }, { "body", png }, { "contentType", "image/png; q=1" } });
    auto fetched = serve_service_path(path);
    EXPECT_EQ(fetched.status, 200u);
    EXPECT_EQ(fetched.content_type(), "image/png; q=1");
    EXPECT_EQ(fetched.body, png);

    int since = service.last_request();
    auto hit = serve_service_path(path);
    EXPECT_EQ(hit.content_type(), "image/png; q=1");
    EXPECT_EQ(hit.body, png);
    EXPECT_TRUE(requests_to("/api/messenger/gifs/happy-cat", since).empty()) << "a hit is answered from the cache";

    // The query is part of the media path: the preview is another file.
    EXPECT_TRUE(std::filesystem::exists(cache_file(path)));
    EXPECT_FALSE(std::filesystem::exists(cache_file("/api/messenger/gifs/happy-cat")));
}

TEST_F(MediaServiceTest, ANonPictureTypeIsAnsweredEmptyAndNotCached)
{
    struct Row {
        std::string name;
        json fault;
    };
    for (auto const& row : std::vector<Row> {
             { "text/html", { { "body", "<html>hi</html>" }, { "contentType", "text/html" } } },
             { "a picture type outside ASCII", { { "body", "x" }, { "contentType", "image/png\u00e9" } } },
             { "an SVG", { { "body", "<svg/>" }, { "contentType", "image/svg+xml" } } },
         }) {
        SCOPED_TRACE(row.name);
        json options = row.fault;
        options["path"] = "/api/messenger/avatars/a";
        options["status"] = 200;
        fault(options);
        auto answer = serve_service_path("/api/messenger/avatars/a");
        EXPECT_EQ(answer.status, 200u);
        EXPECT_TRUE(answer.body.empty());
        EXPECT_EQ(answer.content_type(), "");
    }
    EXPECT_EQ(cached_files(), 0u);
}

// Types are compared without regard to case and with space or a tab before the parameter, yet each
// is passed on exactly as received.
TEST_F(MediaServiceTest, TypesAreReadLenientlyAndLongOnesServedUncached)
{
    struct Row {
        std::string name;
        std::string type;
        bool cached;
    };
    for (auto const& row : std::vector<Row> {
             { "upper case and spaces", "Image/PNG ; x=y", true },
             { "a tab before the parameter", "image/webp\t;a=b", true },
             { "255 bytes", "image/png;" + std::string(245, 'p'), true },
             { "256 bytes", "image/png;" + std::string(246, 'p'), false },
         }) {
        SCOPED_TRACE(row.name);
        // The folder is emptied before each row, so the file count covers this row alone.
        std::filesystem::remove_all(store->media_folder());
        fault({ { "path", "/api/messenger/avatars/b" }, { "status", 200 }, { "body", "bytes" }, { "contentType", row.type } });
        auto answer = serve_service_path("/api/messenger/avatars/b");
        EXPECT_EQ(answer.status, 200u);
        EXPECT_EQ(answer.content_type(), row.type);
        EXPECT_EQ(answer.body, "bytes");
        EXPECT_EQ(cached_files(), row.cached ? 1u : 0u);
    }
}

TEST_F(MediaServiceTest, ABodyOfTwentyMebibytesIsServedAndOneByteMoreRefused)
{
    struct Row {
        std::string name;
        std::size_t size;
        bool declared;
        unsigned status;
    };
    // Each size is tried with the length declared and without it, so the limit holds whether or
    // not the service announces the size up front.
    for (auto const& row : std::vector<Row> {
             { "exactly the limit, declared", limits::media_body_bytes, true, 200 },
             { "exactly the limit, undeclared", limits::media_body_bytes, false, 200 },
             { "one byte more, declared", limits::media_body_bytes + 1, true, 504 },
             { "one byte more, undeclared", limits::media_body_bytes + 1, false, 504 },
         }) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(store->media_folder());
        fault({ { "path", "/api/messenger/pictures/big" }, { "mode", "sized" }, { "size", row.size }, { "declareLength", row.declared } });
        auto answer = serve_service_path("/api/messenger/pictures/big");
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(answer.body.size(), row.status == 200 ? row.size : 0);
        EXPECT_EQ(cached_files(), row.status == 200 ? 1u : 0u);
    }
}

TEST_F(MediaServiceTest, NoAnswerInTimeIsAGatewayTimeout)
{
    for (std::string mode : { "hang", "stall-body", "drop" }) {
        SCOPED_TRACE(mode);
        fault({ { "path", "/api/messenger/pictures/slow" }, { "mode", mode }, { "contentType", "image/png" }, { "body", "half a picture" } });
        // Only the fetch time limit is set, to 1.5 s, so each fault mode ends within that instead
        // of the default.
        auto answer = serve_service_path("/api/messenger/pictures/slow", { .fetch = 1500ms });
        EXPECT_EQ(answer.status, 504u);
        EXPECT_TRUE(answer.body.empty());
    }
    EXPECT_EQ(cached_files(), 0u);
    EXPECT_TRUE(client->is_signed_in());
}

TEST_F(MediaServiceTest, A401ToTheCurrentTokenEndsTheSession)
{
    // Revoking the very token in use makes the service's 401 apply to the session: the client
    // signs out and removes the stored token.
    service.control("POST", "/revoke", { { "token", token } });
    EXPECT_EQ(serve_service_path("/api/messenger/pictures/x").status, 401u);
    EXPECT_FALSE(client->is_signed_in());
    EXPECT_FALSE(token_store->stored());
}

TEST_F(MediaServiceTest, ARedirectToAnotherOriginGetsNoBearer)
{
    // 127.0.0.1 is the same service under another origin than localhost.
    std::string elsewhere = "https://127.0.0.1:" + std::to_string(service.port());
    std::string png = "PNG bytes";
    struct Row {
        std::string name;
        json target_fault;
        unsigned status;
        std::string body;
    };
    for (auto const& row : std::vector<Row> {
             { "a picture elsewhere", { { "status", 200 }, { "body", png }, { "contentType", "image/png" } }, 200, png },
             // A 401 from a server that never saw the token says nothing about the session.
             { "a 401 elsewhere", { { "status", 401 } }, 401, "" },
         }) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(store->media_folder());
        int since = service.last_request();
        fault({ { "path", "/api/messenger/pictures/moved" }, { "status", 302 }, { "body", "" }, { "headers", { { "location", elsewhere + "/elsewhere/picture" } } } });
        json target = row.target_fault;
        target["path"] = "/elsewhere/picture";
        fault(target);
        auto answer = serve_service_path("/api/messenger/pictures/moved");
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(answer.body, row.body);

        auto first = requests_to("/api/messenger/pictures/moved", since);
        auto moved = requests_to("/elsewhere/picture", since);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(first[0]["token"], token);
        // The redirected request must reach the service without the token; a 401 there leaves ann
        // signed in.
        EXPECT_TRUE(moved[0]["token"].is_null()) << "the bearer followed the redirect to another origin";
        EXPECT_TRUE(client->is_signed_in());
    }
}

TEST_F(MediaServiceTest, AHitRefreshesTheModificationTime)
{
    std::string path = upload_picture(tiny_png());
    ASSERT_EQ(serve_service_path(path).status, 200u);
    auto file = cache_file(path);
    // A modification time far in the past is set so that the refresh is plain to see.
    set_modification_time(file, 1'000'000'000);
    ASSERT_EQ(modification_time(file), 1'000'000'000);

    auto before = std::time(nullptr);
    EXPECT_EQ(serve_service_path(path).body, tiny_png());
    EXPECT_GE(modification_time(file), before);
}

TEST_F(MediaServiceTest, AFileThatDoesNotOpenIsFetchedAgainAndReplaced)
{
    std::string png = tiny_png();
    auto other_key = StorageKey::generate();
    struct Row {
        std::string name;
        std::string content;
    };
    // Each row plants a file that fails to open at the picture's cache name. The last two split
    // their literals because b, d and e are hex digits that "\xfe" or "\x09" would otherwise take
    // in; "\x09" claims 9 type bytes where only 6 follow.
    for (auto const& row : std::vector<Row> {
             { "garbage", "not sealed at all" },
             { "sealed under another key", as_text(encrypt(other_key, encode_media_record({ "image/png", "old" }))) },
             { "an empty record", as_text(encrypt(*store->key().get(), std::string_view {})) },
             { "a record shorter than its type", as_text(encrypt(*store->key().get(), std::string_view("\x09image/"))) },
             { "a type that is not UTF-8", as_text(encrypt(*store->key().get(), std::string_view("\x02\xff\xfe" "body"))) },
         }) {
        SCOPED_TRACE(row.name);
        std::string path = upload_picture(png);
        auto file = cache_file(path);
        std::filesystem::create_directories(file.parent_path());
        write_text_file(file, row.content);

        auto answer = serve_service_path(path);
        EXPECT_EQ(answer.status, 200u);
        EXPECT_EQ(answer.body, png);
        auto sealed = read_whole_file(file, limits::media_file_bytes);
        ASSERT_TRUE(sealed && *sealed);
        // The replacement opens with the store's current key and decodes to the fetched picture.
        auto plain = decrypt(*store->key().get(), **sealed);
        ASSERT_TRUE(plain);
        EXPECT_EQ(decode_media_record(as_text(*plain)), (MediaRecord { "image/png", png }));
    }
    // No file with a .tmp extension may remain after the replacements.
    for (auto const& entry : std::filesystem::directory_iterator(store->media_folder()))
        EXPECT_NE(entry.path().extension(), ".tmp") << "a write left its temporary file behind";
}

// A service in this process that holds its answer until the test lets it go, for the races.
struct HeldMediaTest : ::testing::Test {
    // The promise is set when the request reaches the server. A second request would set it again,
    // which std::promise rejects by throwing.
    std::promise<void> arrived;
    // The server holds every request until the gate opens, then answers 401.
    TestServer server { [this](TestRequest, TestExchange& exchange) -> asio::awaitable<void> {
        arrived.set_value();
        co_await gate->wait();
        TestHeaders headers { { "content-type", "application/json" } };
        std::string body = R"({"error":{"message":"no"}})";
        co_await exchange.respond(401, std::move(headers), std::move(body));
    } };
    // `gate` is built after `server` because it needs the server's executor. The handler reads it
    // only once a request arrives, after the fixture is constructed.
    std::unique_ptr<TestGate> gate = std::make_unique<TestGate>(server.executor());
    Runtime runtime { 3 };
    TempDir folder;
    std::shared_ptr<MemorySecretStore> token_store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ApiClient> client = make_test_client(server.origin() + "/", shared_test_certificates().ca_pem, token_store);
    std::shared_ptr<LocalStore> store = LocalStore::open(folder.path(), std::make_shared<MemorySecretStore>());
};

TEST_F(HeldMediaTest, A401AfterTheTokenChangedKeepsTheNewToken)
{
    ASSERT_TRUE(client->store_session_token(Secret { "sent.token" }));
    // Spawning with use_future hands the coroutine's answer back as a std::future the test can
    // wait on.
    auto answer = asio::co_spawn(asio::make_strand(runtime.executor()),
        serve_media(client, store, scheme_path_of("/api/messenger/avatars/a"), {}), asio::use_future);
    ASSERT_EQ(arrived.get_future().wait_for(15s), std::future_status::ready) << "waited for the media request to reach the server";
    // The token is rotated while the request that carried the old one is still held.
    ASSERT_TRUE(client->store_session_token(Secret { "rotated.token" }));
    gate->open();
    ASSERT_EQ(answer.wait_for(15s), std::future_status::ready) << "waited for the media answer";
    EXPECT_EQ(answer.get().status, 401u);
    // The 401 answers the old token, so the session and the stored token stay on the new one.
    EXPECT_EQ(client->session_token()->reveal(), "rotated.token");
    EXPECT_EQ(token_store->stored(), "rotated.token");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sent.token");
}

}
