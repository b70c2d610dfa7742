#include "shell/call_window.h"

#include "shell/app_scheme.h"
#include "shell/window.h"

#include <QCloseEvent>
#include <QPointer>
#include <QTimer>
#include <QWebEngineScript>

#include <chrono>

namespace {

constexpr auto unanswered_close_limit = std::chrono::seconds(3);

bool is_capture(QWebEnginePage::Feature feature)
{
    return feature == QWebEnginePage::MediaAudioCapture || feature == QWebEnginePage::MediaVideoCapture
        || feature == QWebEnginePage::MediaAudioVideoCapture;
}

// Holds a close from the window manager back and hands it to the call page; a page that does not
// run a script within the limit has hung, and its window is destroyed.
class CloseGuard final : public QObject {
public:
    explicit CloseGuard(ShellWindow& window)
        : QObject(&window)
        , m_window(window)
    {
        m_deadline.setSingleShot(true);
        // A coarse timer may fire up to 5% early; the page is owed its full limit.
        m_deadline.setTimerType(Qt::PreciseTimer);
        m_deadline.setInterval(unanswered_close_limit);
        connect(&m_deadline, &QTimer::timeout, this, [this] { m_window.destroy_window(); });
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the window manager's request is held: the page's own close and destroy pass.
        if (watched != &m_window || event->type() != QEvent::Close || !event->spontaneous())
            return false;
        event->ignore();
        m_window.deliver_event(QStringLiteral(R"({"event":"%1","payload":null})").arg(QLatin1String(close_requested_event)));
        if (!m_deadline.isActive()) {
            m_deadline.start();
            QPointer<CloseGuard> self(this);
            m_window.page()->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld, [self](QVariant const&) {
                if (self)
                    self->m_deadline.stop();
            });
        }
        return true;
    }

private:
    ShellWindow& m_window;
    QTimer m_deadline;
};

} // namespace

bool capture_allowed(std::string_view label, QUrl const& page_url, QWebEnginePage::Feature feature)
{
    if (!is_capture(feature) || label != call_window_label)
        return false;
    if (!page_url.isValid() || page_url.path() != QLatin1String(call_page_path))
        return false;
    return app_origin::contains(page_url);
}

void guard_window_features(ShellWindow& window)
{
    ShellPage* page = window.page();
    std::string label = window.label();
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
        [page, label](QUrl const& origin, QWebEnginePage::Feature feature) {
            bool allowed = capture_allowed(label, page->url(), feature);
            page->setFeaturePermission(origin, feature,
                allowed ? QWebEnginePage::PermissionGrantedByUser : QWebEnginePage::PermissionDeniedByUser);
        });
    if (label == call_window_label)
        new CloseGuard(window);
}
