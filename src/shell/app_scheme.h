#pragma once

#include "shell/context.h"

class HeldAnswers;

#include <QWebEngineUrlSchemeHandler>

// The application's own origin, from which every window loads its page.
namespace app_origin {
inline constexpr char scheme[] = "vorn-app";
inline constexpr char host[] = "localhost";
// "vorn-app://localhost/" followed by `path` (which may carry a query).
QUrl url(QString const& path);
// True when `url` is at the application's own origin.
bool contains(QUrl const& url);
}

// Registers the application's URL schemes with the web engine; must run before the application object exists.
void register_url_schemes(QList<QByteArray> const& extra_schemes);

// Adds the program's own switches to the web engine's, those of QTWEBENGINE_CHROMIUM_FLAGS kept: the
// windows, all of one site (the application's origin), share one renderer process instead of each
// starting its own. Must run before the application object exists.
void add_web_engine_switches();

// Serves the embedded pages, modules, style sheet and sound at the application's own origin, and the
// page bridge's held answers to the pages of that origin.
class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    AppSchemeHandler(AppContext const& context, HeldAnswers& held, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    AppContext const& m_context;
    HeldAnswers& m_held;
};
