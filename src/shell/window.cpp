#include "shell/window.h"

#include "shell/app_scheme.h"
#include "shell/bridge.h"
#include "shell/bridge_script.h"
#include "shell/call_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QVariant>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr char bridge_script_name[] = "vorn-bridge";

// Where the left button last went down, in which top-level window: a title-bar drag starts there.
struct Press {
    QPointer<QWindow> window;
    QPointF global;
};

class PressRecorder final : public QObject {
public:
    static Press const& last()
    {
        static PressRecorder* recorder = [] {
            auto* created = new PressRecorder(qApp);
            qApp->installEventFilter(created);
            return created;
        }();
        return recorder->m_last;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* window = qobject_cast<QWindow*>(watched);
            auto* press = static_cast<QMouseEvent*>(event);
            if (window && press->button() == Qt::LeftButton)
                m_last = { window, press->globalPosition() };
        }
        return false;
    }

private:
    using QObject::QObject;
    Press m_last;
};

// Hands the move of `window` to the X window manager from the point the left button went down at.
// Qt's own request names the pointer's latest position it has seen: when the page's request comes
// after the pointer has travelled, the window would trail the pointer by that distance. Nothing is
// asked once the button is up (the window manager would wait for a release that has gone by).
bool start_x11_move(QWindow& window, QPointF press)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    xcb_window_t const root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
    bool const held = pointer && (pointer->mask & XCB_BUTTON_MASK_1);
    free(pointer);
    if (!held)
        return true;
    constexpr char name[] = "_NET_WM_MOVERESIZE";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, false, sizeof name - 1, name), nullptr);
    if (!atom)
        return false;
    QPointF const native = press * window.devicePixelRatio();
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window.winId());
    message.type = atom->atom;
    message.data.data32[0] = static_cast<std::uint32_t>(qRound(native.x()));
    message.data.data32[1] = static_cast<std::uint32_t>(qRound(native.y()));
    message.data.data32[2] = 8; // _NET_WM_MOVERESIZE_MOVE
    message.data.data32[3] = XCB_BUTTON_INDEX_1;
    message.data.data32[4] = 1; // from a normal application
    free(atom);
    // The press left the pointer grabbed by this program: the window manager takes it over.
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    xcb_send_event(connection, false, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<char const*>(&message));
    xcb_flush(connection);
    return true;
}

} // namespace

ShellWindow::ShellWindow(WindowDefinition definition, QWebEngineProfile* profile, EventHook hook, RequestHandler on_request, HeldAnswers* held,
    WindowLook look)
    : m_definition(std::move(definition))
    , m_look(std::move(look))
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

    m_view = new QWebEngineView(this);
    // Files dropped on the window reach the page as ordinary drag and drop events.
    m_view->setAcceptDrops(!m_definition.drag_drop_enabled);
    make_page(profile, std::move(on_request), held);
    guard_window_features(*this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view);

    m_view->setUrl(app_origin::url(QString::fromStdString(m_definition.url)));
    PressRecorder::last(); // presses are seen from the first window on
}

void ShellWindow::make_page(QWebEngineProfile* profile, RequestHandler on_request, HeldAnswers* held)
{
    m_profile = profile;
    m_on_request = on_request;
    m_held = held;
    m_page = new ShellPage(profile, this);
    // The task bar and the window switcher show the window's own title (the document's, for a window
    // opened without one), never the one its document comes with (pages of one kind share it). A title
    // the page sets itself later (a conversation following its contact's name, a title flashing while
    // the window is hidden) is shown, and the document's own title again stands for the window's.
    auto own_title = [this] { return m_definition.title.empty() ? m_document_title : QString::fromStdString(m_definition.title); };
    connect(m_page, &QWebEnginePage::loadStarted, this, [this, own_title] {
        m_loading = true;
        m_document_title.clear();
        setWindowTitle(own_title());
    });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this] { m_loading = false; });
    connect(m_page, &QWebEnginePage::titleChanged, this, [this, own_title](QString const& title) {
        if (m_loading)
            m_document_title = title;
        setWindowTitle(m_loading || title.isEmpty() || title == m_document_title ? own_title() : title);
    });
    m_view->setPage(m_page);
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    m_page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    m_page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);

    m_endpoint = new BridgeEndpoint(
        [this, on_request](QString const& header, std::vector<std::string> texts) { on_request(*this, header, std::move(texts)); }, m_page, held, this);
    connect(m_endpoint, &BridgeEndpoint::theme_noted, m_page, &ShellPage::note_theme);
    auto* channel = new QWebChannel(m_page);
    channel->registerObject(QStringLiteral("vorn"), m_endpoint);
    m_page->setWebChannel(channel);
    install_bridge_script();
    if (m_look.background.isValid())
        m_page->setBackgroundColor(m_look.background);
}

void ShellWindow::install_bridge_script()
{
    QWebEngineScriptCollection& scripts = m_page->scripts();
    for (QWebEngineScript const& before : scripts.find(QString::fromLatin1(bridge_script_name)))
        scripts.remove(before);
    QWebEngineScript script;
    script.setName(QString::fromLatin1(bridge_script_name));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(bridge_script(QString::fromStdString(m_definition.label), QString::fromStdString(m_look.theme)));
    scripts.insert(script);
}

void ShellWindow::set_look(WindowLook look)
{
    bool const new_theme = look.theme != m_look.theme;
    m_look = std::move(look);
    if (m_look.background.isValid())
        m_page->setBackgroundColor(m_look.background);
    if (new_theme)
        install_bridge_script();
}

bool ShellWindow::shows_own_content() const
{
    return app_origin::contains(m_page->url());
}

void ShellWindow::renew_page()
{
    QUrl address = m_page->url();
    if (!app_origin::contains(address))
        address = app_origin::url(QString::fromStdString(m_definition.url));
    // The engine gives a page that was in a process that died no scripts in the next one it loads in:
    // the window takes a new page, as a window opened now has. The page that went takes its bridge
    // with it, and with that every answer still owed to its document.
    QPointer<ShellPage> old_page = m_page;
    QPointer<BridgeEndpoint> old_endpoint = m_endpoint;
    QString const dialog_title = m_page->dialog_title();
    m_page_token.clear();
    make_page(m_profile, m_on_request, m_held);
    m_page->set_dialog_title(dialog_title);
    old_page->scripts().clear();
    delete old_endpoint.data();
    delete old_page.data();
    guard_window_features(*this);
    m_page->load(address);
}

void ShellWindow::deliver_answer(QString const& header, AnswerText const& text)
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

void ShellWindow::show_window_unfocused()
{
    // The widget passes its attribute on to the native window only when that is created, so a window
    // shown again after it was hidden also carries it on its native window (on X11 it is mapped with a
    // user time of 0, which tells the window manager not to focus it).
    static constexpr char const* show_without_activating = "_q_showWithoutActivating";
    bool const was = testAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    QWindow* handle = windowHandle();
    QVariant const native_was = handle ? handle->property(show_without_activating) : QVariant {};
    if (handle)
        handle->setProperty(show_without_activating, true);
    show();
    if (handle)
        handle->setProperty(show_without_activating, native_was);
    setAttribute(Qt::WA_ShowWithoutActivating, was);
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
    QWindow* handle = windowHandle();
    if (!handle)
        return;
    Press const& press = PressRecorder::last();
    if (press.window == handle && start_x11_move(*handle, press.global))
        return;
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

ShellWindow::~ShellWindow()
{
    // Every window's page runs in the one renderer of the application's origin, which the engine
    // does not always tell that a page went: a page opened later can find the script of this one
    // there and run it as its own (taking this window's label). It is taken back while the page stands.
    m_page->scripts().clear();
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
