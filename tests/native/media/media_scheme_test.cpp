// The media scheme's handler in the real web engine: what a page's XMLHttpRequest sees for each
// answer, and a web view that goes while its request is still being worked on.
#include "shell/media_scheme.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>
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

constexpr char page_scheme[] = "vorn-test-page";
constexpr char media_scheme[] = "vorn-media";

// Serves one fixed page that runs the test's script.
class PageHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        auto* buffer = new QBuffer(job);
        buffer->setData("<!doctype html><title>media</title>");
        buffer->open(QIODevice::ReadOnly);
        job->reply("text/html", buffer);
    }
};

// A page that keeps what its scripts write to the console.
class RecordingPage final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;
    std::vector<std::string> messages;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, QString const& message, int, QString const&) override
    {
        messages.push_back(message.toStdString());
    }
};

// Runs the event loop until `done` holds or `limit` passes; answers whether it held.
bool spin_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QApplication& application()
{
    static QApplication* app = [] {
        // Off screen, and the web engine as root in tests; the product itself never turns the sandbox off.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        for (auto name : { page_scheme, media_scheme }) {
            QWebEngineUrlScheme scheme(name);
            scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
            scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
            QWebEngineUrlScheme::registerScheme(scheme);
        }
        static int argc = 1;
        static char name[] = "media_scheme_test";
        static char* argv[] = { name, nullptr };
        return new QApplication(argc, argv);
    }();
    return *app;
}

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
        bool loaded = false;
        QObject::connect(page, &QWebEnginePage::loadFinished, [&loaded](bool) { loaded = true; });
        view->load(QUrl(QStringLiteral("vorn-test-page://localhost/")));
        ASSERT_TRUE(spin_until([&] { return loaded; }, std::chrono::seconds(20))) << "waited for the test page to load";
    }

    void TearDown() override
    {
        view.reset();
        profile->deleteLater();
    }

    // Runs `script` (which evaluates to a promise of a text) and answers its text.
    std::string run(QString const& script)
    {
        std::size_t before = page->messages.size();
        view->page()->runJavaScript(QStringLiteral("(%1).then(r => console.log(String(r)));").arg(script));
        bool done = spin_until([&] { return page->messages.size() > before; }, std::chrono::seconds(20));
        EXPECT_TRUE(done) << "waited for the page's script to finish";
        return done ? page->messages[before] : std::string();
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
