#include "shell/window.h"

#include "shell/app_scheme.h"
#include "shell/bridge.h"
#include "shell/call_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

ShellPage::ShellPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{
}

bool ShellPage::acceptNavigationRequest(QUrl const& url, NavigationType, bool)
{
    // A window shows our own pages only; links to the web go to the browser through the pages' own handler.
    return app_origin::contains(url);
}

QWebEnginePage* ShellPage::createWindow(WebWindowType)
{
    return nullptr;
}

ShellWindow::ShellWindow(WindowDefinition definition, QWebEngineProfile* profile, EventHook hook, RequestHandler on_request, HeldAnswers* held)
    : m_definition(std::move(definition))
    , m_hook(std::move(hook))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QString::fromStdString(m_definition.label));
    setWindowTitle(QString::fromStdString(m_definition.title));
    Qt::WindowFlags flags = Qt::Window;
    if (!m_definition.decorations)
        flags |= Qt::FramelessWindowHint;
    if (m_definition.always_on_top)
        flags |= Qt::WindowStaysOnTopHint;
    if (!m_definition.minimizable || !m_definition.maximizable) {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
        if (m_definition.minimizable)
            flags |= Qt::WindowMinimizeButtonHint;
        if (m_definition.maximizable)
            flags |= Qt::WindowMaximizeButtonHint;
    }
    setWindowFlags(flags);
    if (m_definition.min_width > 0 || m_definition.min_height > 0)
        setMinimumSize(m_definition.min_width, m_definition.min_height);
    if (!m_definition.resizable)
        setFixedSize(m_definition.width, m_definition.height);
    resize(m_definition.width, m_definition.height);
    setAcceptDrops(false);

    m_page = new ShellPage(profile, this);
    // The windows are frameless: the page's title is what the task bar and the window switcher show.
    connect(m_page, &QWebEnginePage::titleChanged, this, [this](QString const& title) {
        if (!title.isEmpty())
            setWindowTitle(title);
    });
    m_view = new QWebEngineView(this);
    m_view->setPage(m_page);
    // Files dropped on the window reach the page as ordinary drag and drop events.
    m_view->setAcceptDrops(!m_definition.drag_drop_enabled);
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    m_page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    m_page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    guard_window_features(*this);

    m_endpoint = new BridgeEndpoint(
        [this, on_request](QString const& header, QStringList const& texts) { on_request(*this, header, texts); }, m_page, held, this);
    auto* channel = new QWebChannel(m_page);
    channel->registerObject(QStringLiteral("vorn"), m_endpoint);
    m_page->setWebChannel(channel);
    QWebEngineScript script;
    script.setName(QStringLiteral("vorn-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(bridge_script(QString::fromStdString(m_definition.label)));
    m_page->scripts().insert(script);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view);

    m_view->setUrl(app_origin::url(QString::fromStdString(m_definition.url)));
}

bool ShellWindow::shows_own_content() const
{
    return app_origin::contains(m_page->url());
}

void ShellWindow::deliver_answer(QString const& header, QByteArray const& text)
{
    m_endpoint->deliver(header, text);
}

void ShellWindow::deliver_event(QString const& message)
{
    emit m_endpoint->event(message);
}

void ShellWindow::show_window()
{
    show();
}

void ShellWindow::hide_window()
{
    hide();
}

void ShellWindow::minimize_window()
{
    showMinimized();
}

void ShellWindow::unminimize_window()
{
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
}

void ShellWindow::focus_window()
{
    raise();
    activateWindow();
    m_view->setFocus();
}

void ShellWindow::start_system_move()
{
    if (QWindow* handle = windowHandle())
        handle->startSystemMove();
}

void ShellWindow::set_always_on_top(bool on_top)
{
    bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on_top);
    if (visible)
        show(); // changing window flags hides a window on X11
}

void ShellWindow::request_attention()
{
    QApplication::alert(this);
}

void ShellWindow::resize_logical(int width, int height)
{
    // A window the user cannot resize is still resized by its page.
    if (!m_definition.resizable) {
        setFixedSize(std::max(width, 1), std::max(height, 1));
        return;
    }
    resize(std::max(width, minimumWidth()), std::max(height, minimumHeight()));
}

void ShellWindow::close_window()
{
    close();
}

void ShellWindow::destroy_window()
{
    m_destroying = true;
    close();
}

void ShellWindow::closeEvent(QCloseEvent* event)
{
    if (!m_destroying && m_hook && m_hook(*this, WindowEvent::close_requested)) {
        event->ignore();
        return;
    }
    emit window_event(WindowEvent::destroyed);
    event->accept();
}

void ShellWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    emit window_event(WindowEvent::moved);
}

void ShellWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    emit window_event(WindowEvent::resized);
}

void ShellWindow::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    emit window_event(WindowEvent::focused);
}
