// The bench references' window: a bare web-engine window showing one page that a custom scheme
// serves, and nothing else (no bridge, no store, no network).
#pragma once

#include <QApplication>
#include <QSize>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <functional>

namespace bench {

// Registers the scheme the page comes from; before the application object exists.
inline void register_page_scheme(char const* name)
{
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

// Shows `address` of the scheme `name`, every request of which `serve` answers, in a window of
// `size`, and runs the application until it ends.
inline int show_page_window(QApplication& application, char const* name, std::function<void(QWebEngineUrlRequestJob*)> serve, QSize size, QUrl const& address)
{
    class Handler final : public QWebEngineUrlSchemeHandler {
    public:
        explicit Handler(std::function<void(QWebEngineUrlRequestJob*)> serve)
            : m_serve(std::move(serve))
        {
        }
        void requestStarted(QWebEngineUrlRequestJob* job) override { m_serve(job); }

    private:
        std::function<void(QWebEngineUrlRequestJob*)> m_serve;
    };

    auto* profile = new QWebEngineProfile(&application);
    Handler handler(std::move(serve));
    profile->installUrlSchemeHandler(name, &handler);
    QWebEngineView view;
    view.setPage(new QWebEnginePage(profile, &view));
    view.resize(size);
    view.load(address);
    view.show();
    return application.exec();
}

}
