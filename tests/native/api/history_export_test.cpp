// The chat history export against the development service: saved into the download folder under the
// service's name, numbered beside an earlier one, and refused cleanly (nothing left behind) when the
// session is gone, the export is too big, it is cut off, or the folder cannot be written.
#include "net/history_export.h"

#include "async.h"
#include "clients.h"
#include "service_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// One development service serves the whole program and is reset before each test; the client is
// signed in as ann, and its token lives in a store the tests can inspect.
struct HistoryExportTest : ::testing::Test {
    DevService& service = shared_dev_service();
    Runtime runtime { 3 };
    // Held here as well as inside the client, so tests can check whether the session token is
    // still stored after a failure.
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ApiClient> client = make_test_client(service.base_url(), service.ca_pem(), store);
    TempDir downloads;

    void SetUp() override
    {
        // The service is shared across tests, so it is reset before this test's session is set up.
        service.reset();
        // Stores a fresh token for ann so every test starts signed in; ASSERT stops the test if
        // the token is refused.
        ASSERT_TRUE(client->store_session_token(Secret { service.token_for("ann") }));
    }

    // Runs the export to completion on the fixture's runtime; without a folder it saves into
    // downloads.
    Result<SavedFile> run_export(ExportLimits limits = {}, std::optional<fs::path> folder = std::nullopt)
    {
        return run_task(runtime, export_history(client, folder.value_or(downloads.path()), limits));
    }
    // Every fault targets the export endpoint, whatever path the caller passes, and is posted to
    // the service's control API.
    void fault(json options)
    {
        options["path"] = "/api/messenger/export";
        service.control("POST", "/faults", std::move(options));
    }
};

TEST_F(HistoryExportTest, SavesTheServicesExportUnderItsNameAndNumbersTheNext)
{
    // Taken before the export so the same session can fetch the export directly below for
    // comparison.
    std::string token(client->session_token()->reveal());
    auto saved = run_export();
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->name, "vorn-messenger-ann.json");
    EXPECT_EQ(saved->path, downloads.path() / "vorn-messenger-ann.json");
    EXPECT_EQ(saved_file_json(*saved), (json { { "name", "vorn-messenger-ann.json" }, { "path", saved->path.string() } }));

    // The file holds the service's export as it was sent.
    auto direct = fetch({ .url = service.origin() + "/api/messenger/export", .headers = { "Authorization: Bearer " + token },
        .ca_pem = service.ca_pem() });
    ASSERT_EQ(direct.status, 200);
    auto file = json::parse(read_text(saved->path), nullptr, false);
    auto expected = direct.json();
    ASSERT_TRUE(file.is_object()) << read_text(saved->path);
    EXPECT_EQ(file["handle"], "ann");
    EXPECT_FALSE(file["conversations"].empty()) << "the seeded conversation with bob";
    // The export time differs between the two requests, so it is dropped from both before they are
    // compared.
    file.erase("exportedAt");
    expected.erase("exportedAt");
    EXPECT_EQ(file, expected);

    // The same name now exists, so the second file is numbered instead of overwriting the first.
    auto again = run_export();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->name, "vorn-messenger-ann (2).json");
    EXPECT_EQ(names_in(downloads.path()), (std::vector<std::string> { "vorn-messenger-ann (2).json", "vorn-messenger-ann.json" }));
}

// A name whose extension fills the byte budget after a stem of one wide character: the second export
// is numbered within the limits and saved beside the first.
TEST_F(HistoryExportTest, ANameAtTheByteLimitIsExportedTwice)
{
    // The stem is one three-byte character and the extension 83 more, so the name is 3 + 1 + 249 =
    // 253 bytes; encoded is the same name percent-encoded for filename*.
    std::string const wide = "\xE4\xB8\xAD";
    std::string encoded = "%E4%B8%AD.", name = wide + ".";
    for (int i = 0; i < 83; ++i) {
        encoded += "%E4%B8%AD";
        name += wide;
    }
    // Sent for both exports below, so the second one meets the first file's name.
    fault({ { "status", 200 }, { "body", { { "handle", "ann" } } },
        { "headers", { { "content-disposition", "attachment; filename*=UTF-8''" + encoded }, { "content-type", "application/octet-stream" } } },
        { "times", 2 } });
    auto first = run_export();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->name, name);
    auto second = run_export();
    ASSERT_TRUE(second) << second.error().message;
    std::string numbered = second->name;
    // The numbered name drops the last character and appends " (2)": 253 - 3 + 4 = 254 bytes, and
    // the cut falls between characters, not inside one.
    EXPECT_EQ(numbered, name.substr(0, name.size() - wide.size()) + " (2)");
    EXPECT_EQ(names_in(downloads.path()), (std::vector<std::string> { numbered, name }));
    EXPECT_EQ(json::parse(read_text(second->path)), (json { { "handle", "ann" } }));
}

TEST_F(HistoryExportTest, TheSuggestedNameIsMadeSafeOrReplaced)
{
    struct Row {
        std::string disposition;
        std::string saved;
    };
    // 100 characters are sent (300 bytes) but only 83 are expected back; with .json that makes 249
    // + 5 = 254 bytes.
    std::string wide_encoded, wide_saved;
    for (int i = 0; i < 100; ++i) {
        wide_encoded += "%E4%B8%AD";
        if (i < 83)
            wide_saved += "\xE4\xB8\xAD";
    }
    // Each row pairs a Content-Disposition header with the exact name the file must get; the last
    // two rows show that without a usable name the default name is used.
    for (auto const& row : std::initializer_list<Row> {
             { R"(attachment; filename="../../.bashrc")", "_._.bashrc.json" },
             // The broken bytes stay broken: no right-to-left override is made of them.
             { "attachment; filename*=UTF-8''invoice%E2%01%80%AEfdp.exe", "invoice\uFFFD\uFFFD\uFFFD" "fdp.exe.json" },
             // More bytes than a file name may hold: cut between characters and saved.
             { "attachment; filename*=UTF-8''" + wide_encoded, wide_saved + ".json" },
             { R"(attachment; filename="a/b\"c.json")", "a_b\"c.json" },
             { "attachment; filename*=UTF-8''%C3%A9t%C3%A9.json; filename=\"ete.json\"", "\xC3\xA9t\xC3\xA9.json" },
             { "attachment", "vorn-chat-history.json" },
             { "", "vorn-chat-history.json" },
         }) {
        SCOPED_TRACE(row.disposition);
        json headers = json::object();
        // The empty row sends no header at all rather than an empty one.
        if (!row.disposition.empty())
            headers["content-disposition"] = row.disposition;
        fault({ { "status", 200 }, { "body", { { "handle", "ann" } } }, { "headers", headers } });
        auto saved = run_export();
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(saved->name, row.saved);
        EXPECT_EQ(saved->path.parent_path(), downloads.path());
        EXPECT_EQ(names_in(downloads.path()), std::vector<std::string> { row.saved }) << "the file has the name the page is told";
        // Removed so the next row starts with an empty folder and its file is not numbered.
        fs::remove(saved->path);
    }
}

TEST_F(HistoryExportTest, FailuresLeaveNoFile)
{
    struct Row {
        std::string name;
        json fault;
        ExportLimits limits;
        std::string message_part;
    };
    // Small enough that the 4096-byte bodies below exceed it.
    ExportLimits const small { .timeout = 5000ms, .max_bytes = 1000 };
    // An empty message_part matches any message, since find of an empty string returns 0; those
    // rows check only the error kind and the empty folder.
    for (auto const& row : std::vector<Row> {
             { "declared too big", { { "mode", "sized" }, { "size", 4096 }, { "declareLength", true } }, small, "larger than 1000 bytes" },
             { "too big as it arrives", { { "mode", "sized" }, { "size", 4096 }, { "declareLength", false } }, small, "larger than 1000 bytes" },
             { "no answer", { { "mode", "drop" } }, small, "" },
             // Half the body arrives, then nothing until the time-out: the half-written file goes.
             { "cut off while it arrives", { { "mode", "stall-body" }, { "body", std::string(600, 'x') } }, { .timeout = 1000ms }, "" },
             { "refused", { { "status", 500 }, { "body", { { "error", { { "message", "The export broke." } } } } } }, small,
                 "(status 500): The export broke." },
         }) {
        SCOPED_TRACE(row.name);
        auto rule = row.fault;
        fault(rule);
        auto saved = run_export(row.limits);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, ErrorKind::network);
        EXPECT_NE(saved.error().message.find(row.message_part), std::string::npos) << saved.error().message;
        EXPECT_EQ(names_in(downloads.path()), std::vector<std::string> {});
        // Network failures, a 500 among them, leave the session in place, unlike a 401.
        EXPECT_TRUE(client->is_signed_in());
    }
}

TEST_F(HistoryExportTest, A401EndsTheSessionAndSavesNothing)
{
    // A 401 is reported as the unauthorized error rather than the service's message, and it signs
    // the client out and removes the stored token.
    fault({ { "status", 401 }, { "body", { { "error", { { "message", "Sign in to vorn first." } } } } } });
    auto saved = run_export();
    EXPECT_EQ(saved, std::unexpected(AppError::unauthorized()));
    EXPECT_FALSE(client->is_signed_in());
    EXPECT_FALSE(store->stored());
    EXPECT_EQ(names_in(downloads.path()), std::vector<std::string> {});

    // Without a session nothing is asked of the service.
    int before = service.last_request();
    // The check for a session comes before any request, so the service's request counter stays
    // unchanged.
    EXPECT_EQ(run_export(), std::unexpected(AppError::unauthorized()));
    EXPECT_EQ(service.last_request(), before);
}

TEST_F(HistoryExportTest, AFolderThatCannotBeWrittenIsAnOsFailure)
{
    // A file where the download folder should be: no user can write into it, root neither.
    std::ofstream(downloads.path() / "Downloads") << "a file";
    // The folder path names a regular file, so the write fails as an OS error whose message names
    // the folder.
    auto saved = run_export({}, downloads.path() / "Downloads");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ErrorKind::os);
    EXPECT_NE(saved.error().message.find("Downloads"), std::string::npos) << saved.error().message;
    // The existing file is neither replaced nor joined by a partial export.
    EXPECT_EQ(names_in(downloads.path()), std::vector<std::string> { "Downloads" });
    EXPECT_EQ(read_text(downloads.path() / "Downloads"), "a file");
    EXPECT_TRUE(client->is_signed_in());
}

// disposition_file_name on its own: a UTF-8 filename* wins over filename, the parameter name
// matches in any case, quoted escapes are undone, and another charset, an empty name or no
// filename give no name.
TEST(DispositionTest, FileNames)
{
    struct Row {
        std::string header;
        std::optional<std::string> name;
    };
    for (auto const& row : std::initializer_list<Row> {
             { R"(attachment; filename="vorn-messenger-ann.json")", "vorn-messenger-ann.json" },
             { "attachment; filename=plain.json", "plain.json" },
             { "attachment; FILENAME=\"x.json\"", "x.json" },
             { R"(attachment; filename="say \"hi\".json")", "say \"hi\".json" },
             { "attachment; filename=\"a.json\"; filename*=UTF-8''b%20c.json", "b c.json" },
             { "attachment; filename*=ISO-8859-1''x.json", std::nullopt },
             { "attachment; filename=\"\"", std::nullopt },
             { "inline", std::nullopt },
         }) {
        SCOPED_TRACE(row.header);
        EXPECT_EQ(disposition_file_name(row.header), row.name);
    }
}

} // namespace
