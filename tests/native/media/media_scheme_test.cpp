// The media scheme's handler in the real web engine: what a page's XMLHttpRequest sees for each
// answer, and a web view that goes while its request is still being worked on.
#include "shell/media_scheme.h"

#include "web_page.h"

#include <QWebEngineView>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace {

using JobError = QWebEngineUrlRequestJob::Error;

TEST(SchemeFailureTest, MapsEveryStatusOutside2xxToAFailure)
{
    struct Row {
        unsigned status;
        std::optional<JobError> failure;
    };
    for (auto const& row : std::initializer_list<Row> {
             { 200, std::nullopt },
             { 204, std::nullopt },
             { 299, std::nullopt },
             { 504, JobError::RequestAborted },
             { 404, JobError::UrlNotFound },
             { 410, JobError::UrlNotFound },
             { 401, JobError::RequestDenied },
             { 403, JobError::RequestDenied },
             { 400, JobError::UrlInvalid },
             { 429, JobError::UrlInvalid },
             { 500, JobError::RequestFailed },
             { 502, JobError::RequestFailed },
             { 503, JobError::RequestFailed },
             { 100, JobError::RequestFailed },
             { 304, JobError::RequestFailed },
             { 999, JobError::RequestFailed },
         }) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(scheme_failure(row.status), row.failure);
    }
}

using namespace web_page;

// A web view whose media requests reach the test's work, and the answers of scripts run in it.
struct MediaSchemeTest : ::testing::Test {
    QApplication& app = application();
    QWebEngineProfile* profile = new QWebEngineProfile(&app);
    std::mutex mutex;
    std::map<std::string, SchemeResponder> waiting; // path → responder, for requests held back
    std::function<std::optional<SchemeAnswer>(std::string const&)> answer_for;
    std::vector<std::string> paths;
    std::unique_ptr<QWebEngineView> view = std::make_unique<QWebEngineView>();
    RecordingPage* page = new RecordingPage(profile, view.get());

    void SetUp() override
    {
        profile->installUrlSchemeHandler(page_scheme, new PageHandler(profile));
        profile->installUrlSchemeHandler(media_scheme, new MediaSchemeHandler([this](std::string path, SchemeResponder respond) {
            paths.push_back(path);
            auto answer = answer_for ? answer_for(path) : std::nullopt;
            if (!answer) {
                std::lock_guard lock(mutex);
                waiting.emplace(path, std::move(respond));
                return;
            }
            // Answered from another thread, as the run time's workers do.
            std::thread([respond = std::move(respond), answer = std::move(*answer)]() mutable { respond(std::move(answer)); }).join();
        }, profile));
        view->setPage(page);
        ASSERT_TRUE(page->load_blank(std::chrono::seconds(20))) << "waited for the test page to load";
    }

    void TearDown() override
    {
        // The profile goes now, with its handler: a later case's requests must never reach this
        // fixture's work, and the engine must find no profile left when the application shuts it down.
        view.reset();
        delete profile;
    }

    std::string run(QString const& script)
    {
        auto result = page->run(script, std::chrono::seconds(20));
        EXPECT_TRUE(result) << "waited for the page's script to finish";
        return result.value_or("");
    }

    // What an XMLHttpRequest of the media URL with `path` ends in, as the pages' helper reads it.
    std::string read(std::string const& path)
    {
        return run(QStringLiteral(R"(new Promise(done => {
            const request = new XMLHttpRequest();
            request.open("GET", "vorn-media://localhost%1");
            request.responseType = "arraybuffer";
            request.onload = () => done(`load ${request.status} ${request.getResponseHeader("content-type")} ${request.response.byteLength}`);
            request.onerror = () => done("error");
            request.onabort = () => done("abort");
            request.send();
        }))")
                       .arg(QString::fromStdString(path)));
    }
};

TEST_F(MediaSchemeTest, APageSeesAPictureAnEmptyAnswerAndTwoKindsOfFailure)
{
    answer_for = [](std::string const& path) -> std::optional<SchemeAnswer> {
        if (path == "/picture")
            return SchemeAnswer { 200, "image/png; q=1", std::string(5000, 'p') };
        if (path == "/empty")
            return SchemeAnswer { 200, "", "" };
        if (path == "/missing")
            return SchemeAnswer { 404, "", "" };
        if (path == "/denied")
            return SchemeAnswer { 401, "", "" };
        if (path == "/broken")
            return SchemeAnswer { 503, "", "" };
        return SchemeAnswer { 504, "", "" };
    };
    struct Row {
        std::string path;
        std::string seen;
    };
    for (auto const& row : std::initializer_list<Row> {
             { "/picture", "load 200 image/png; q=1 5000" },
             { "/empty", "load 200 null 0" },
             { "/missing", "error" },
             { "/denied", "error" },
             { "/broken", "error" },
             { "/unreachable", "abort" },
         }) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(read(row.path), row.seen);
    }
}

TEST_F(MediaSchemeTest, TheWorkGetsThePathStillEncodedWithoutItsQuery)
{
    answer_for = [](std::string const&) { return SchemeAnswer { 404, "", "" }; };
    read("/%2Fapi%2Fmessenger%2Fgifs%2Fg%3Fsize%3Dfull?ignored=1");
    read("");
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], "/%2Fapi%2Fmessenger%2Fgifs%2Fg%3Fsize%3Dfull");
    EXPECT_EQ(paths[1], "/");
}

TEST_F(MediaSchemeTest, AnAnswerAfterItsWebViewWentIsHarmless)
{
    view->page()->runJavaScript(QStringLiteral(R"(const request = new XMLHttpRequest();
        request.open("GET", "vorn-media://localhost/held"); request.send();)"));
    ASSERT_TRUE(spin_until([&] {
        std::lock_guard lock(mutex);
        return waiting.contains("/held");
    }, std::chrono::seconds(20))) << "waited for the request to reach the work";

    view.reset();
    // The engine drops the request's job a little after its page goes; whether it has by the time the
    // answer comes or not, the answer must change nothing.
    spin_until([] { return false; }, std::chrono::milliseconds(300));
    SchemeResponder respond;
    {
        std::lock_guard lock(mutex);
        respond = std::move(waiting["/held"]);
    }
    std::thread([&] { respond({ 200, "image/png", "late" }); }).join();
    bool after = false;
    QTimer::singleShot(0, &app, [&] { after = true; });
    EXPECT_TRUE(spin_until([&] { return after; }, std::chrono::seconds(5))) << "waited for the late answer to be handled";
}

}

int main(int argc, char** argv)
{
    // The application object ends before the program's static objects do: its end shuts the web
    // engine down while the engine's threads still have everything they use.
    web_page::prepare_engine();
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
