// The reference of the start-up and memory benchmarks: a bare web-engine window, of the buddy list's
// size, loading a one-line page from a custom scheme. Nothing else: no bridge, no store, no network.

#include <QApplication>
#include <QBuffer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace {

constexpr char scheme_name[] = "bench-page";

class OneLinePage final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        auto* body = new QBuffer(job);
        body->setData("<!doctype html><title>bench</title><p>A one-line page.</p>");
        body->open(QIODevice::ReadOnly);
        job->reply("text/html", body);
    }
};

}

int main(int argc, char** argv)
{
    QWebEngineUrlScheme scheme(scheme_name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);

    auto* profile = new QWebEngineProfile(&application);
    OneLinePage handler;
    profile->installUrlSchemeHandler(scheme_name, &handler);
    QWebEngineView view;
    view.setPage(new QWebEnginePage(profile, &view));
    view.resize(300, 620);
    view.load(QUrl(QStringLiteral("bench-page://localhost/index.html")));
    view.show();
    return application.exec();
}
