// The reference of the chat benchmark: a bare web-engine window of a conversation window's size,
// started with the program's own engine switches and window drawing, showing one page that does
// what a conversation shows while chatting (bench/chat_reference.html) and nothing else: no bridge,
// no store, no network, no second window.

#include "shell/app_scheme.h"
#include "shell/graphics.h"

#include <QApplication>
#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace {

constexpr char scheme_name[] = "bench-chat";

class ChatPage final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        auto* page = new QFile(QStringLiteral(":/chat_reference.html"), job);
        if (!page->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        job->reply("text/html", page);
    }
};

}

int main(int argc, char** argv)
{
    QWebEngineUrlScheme scheme(scheme_name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    add_web_engine_switches();
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    choose_window_drawing();

    auto* profile = new QWebEngineProfile(&application);
    ChatPage handler;
    profile->installUrlSchemeHandler(scheme_name, &handler);
    QWebEngineView view;
    view.setPage(new QWebEnginePage(profile, &view));
    // A conversation window's size as the buddy list opens it.
    view.resize(400, 500);
    view.load(QUrl(QStringLiteral("bench-chat://localhost/chat.html")));
    view.show();
    return application.exec();
}
