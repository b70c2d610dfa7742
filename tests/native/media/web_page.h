#pragma once

// A real web engine page for the media tests and the benchmark: an application object that knows
// the test page's scheme and the media scheme, a page that keeps its console lines, and a way to
// run scripts and wait for their answers.

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace web_page {

inline constexpr char page_scheme[] = "vorn-test-page";
inline constexpr char media_scheme[] = "vorn-media";

// Runs the event loop until `done` holds or `limit` passes; answers whether it held.
inline bool spin_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Readies the web engine for the tests: off screen, as root, both schemes registered. Called once,
// before the application object is made.
inline void prepare_engine()
{
    // The product itself never turns the sandbox off.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    for (auto name : { page_scheme, media_scheme }) {
        QWebEngineUrlScheme scheme(name);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

// The program's application object: the one its main made, else one made on first use and kept to
// the end of the program.
inline QApplication& application()
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    static QApplication* app = [] {
        prepare_engine();
        static int argc = 1;
        static char name[] = "media_page";
        static char* argv[] = { name, nullptr };
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Serves one empty page, the ground the scripts run on.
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

    // Loads the empty page; answers whether it loaded within `limit`.
    bool load_blank(std::chrono::milliseconds limit)
    {
        bool loaded = false;
        auto connection = QObject::connect(this, &QWebEnginePage::loadFinished, [&loaded](bool) { loaded = true; });
        load(QUrl(QStringLiteral("vorn-test-page://localhost/")));
        bool done = spin_until([&] { return loaded; }, limit);
        QObject::disconnect(connection);
        return done;
    }

    // Runs `script` (an expression giving a promise of a text) and answers its text, or none when it
    // did not finish within `limit`.
    std::optional<std::string> run(QString const& script, std::chrono::milliseconds limit)
    {
        std::size_t before = messages.size();
        runJavaScript(QStringLiteral("(%1).then(r => console.log(String(r)));").arg(script));
        if (!spin_until([&] { return messages.size() > before; }, limit))
            return std::nullopt;
        return messages[before];
    }

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, QString const& message, int, QString const&) override
    {
        messages.push_back(message.toStdString());
    }
};

}
