#include "shell/tray.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <utility>

namespace {

constexpr char watcher_service[] = "org.kde.StatusNotifierWatcher";
constexpr char watcher_path[] = "/StatusNotifierWatcher";
constexpr char watcher_interface[] = "org.kde.StatusNotifierWatcher";
// How long the start waits for the watcher's answer before it takes the desktop for one without a tray.
constexpr int watcher_answer_ms = 2000;

QDBusMessage host_question()
{
    QDBusMessage question = QDBusMessage::createMethodCall(QString::fromLatin1(watcher_service), QString::fromLatin1(watcher_path),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    question << QString::fromLatin1(watcher_interface) << QStringLiteral("IsStatusNotifierHostRegistered");
    // A watcher is not started for the question: only one that runs shows anything.
    question.setAutoStartService(false);
    return question;
}

bool host_registered(QDBusMessage const& answer)
{
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
        && answer.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

} // namespace

// Whether an X system tray owns its selection on the first screen (a desktop has one screen, however
// many monitors it spans).
bool TrayHost::x_tray()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    constexpr char name[] = "_NET_SYSTEM_TRAY_S0";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, true, sizeof name - 1, name), nullptr);
    if (!atom)
        return false;
    xcb_atom_t const selection = atom->atom;
    free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    bool const owned = owner && owner->owner != XCB_NONE;
    free(owner);
    return owned;
}

TrayHost::TrayHost(std::function<void()> on_change, QObject* parent)
    : QObject(parent)
    , m_on_change(std::move(on_change))
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(watcher_service), bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &TrayHost::ask_watcher);
    for (char const* change : { "StatusNotifierHostRegistered", "StatusNotifierHostUnregistered" })
        bus.connect(QString(), QString::fromLatin1(watcher_path), QString::fromLatin1(watcher_interface), QString::fromLatin1(change), this, SLOT(ask_watcher()));
    // Known before the first window can be closed.
    m_watcher_host = host_registered(bus.call(host_question(), QDBus::Block, watcher_answer_ms));
}

void TrayHost::ask_watcher()
{
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(host_question()), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
        pending->deleteLater();
        bool const registered = host_registered(pending->reply());
        if (std::exchange(m_watcher_host, registered) != registered && m_on_change)
            m_on_change();
    });
}

TrayIcon::TrayIcon(QImage const& icon, QString const& tooltip, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_image(icon)
    , m_tooltip(tooltip)
    , m_hooks(std::move(hooks))
{
    m_menu = new QMenu();
    auto item = [this](QString const& text, std::string id) {
        QAction* action = m_menu->addAction(text);
        connect(action, &QAction::triggered, this, [this, id = std::move(id)] { m_hooks.on_item(id); });
        return action;
    };
    item(QStringLiteral("Open Vorn Messenger"), "open");
    m_menu->addSeparator();
    m_start_at_login = item(QStringLiteral("Start at Login"), "start-at-login");
    m_start_at_login->setCheckable(true);
    m_start_at_login->setChecked(m_hooks.start_at_login());
    // After the switch the mark shows the real state again, so a failed change never shows its opposite.
    connect(m_start_at_login, &QAction::triggered, this, [this] { m_start_at_login->setChecked(m_hooks.start_at_login()); });
    m_menu->addSeparator();
    item(QStringLiteral("Quit Vorn Messenger"), "quit");

    m_host = new TrayHost([this] { host_changed(); }, this);
    show_where_possible();
}

TrayIcon::~TrayIcon()
{
    delete m_icon;
    delete m_menu;
}

bool TrayIcon::shown()
{
    show_where_possible();
    return m_icon && (m_on_watcher ? m_host->watcher_host() : TrayHost::x_tray());
}

void TrayIcon::host_changed()
{
    if (!m_icon)
        show_where_possible();
    else if (m_on_watcher && !m_host->watcher_host() && m_hooks.on_tray_gone)
        m_hooks.on_tray_gone();
}

void TrayIcon::show_where_possible()
{
    // The toolkit settles on the desktop's tray protocol when the first icon is made, for good.
    if (m_icon || !m_host->present())
        return;
    m_on_watcher = m_host->watcher_host();
    m_icon = new QSystemTrayIcon(QIcon(QPixmap::fromImage(m_image)), this);
    m_icon->setToolTip(m_tooltip);
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the left button's click, reported once the button is released.
        if (reason == QSystemTrayIcon::Trigger)
            m_hooks.on_left_click();
    });
    m_icon->show();
}
