#include "shell/app_menu.h"

#include "shell/global_menu.h"
#include "shell/shortcuts.h"
#include "shell/window.h"

#include <QApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace {

// Whether the page drew a title bar at this spot (in CSS pixels). Run in a world of the shell's own,
// so the page's scripts cannot change what it finds; the page's document is the same.
QString title_bar_probe(QPointF spot)
{
    return QStringLiteral("(() => { const spot = document.elementFromPoint(%1, %2);"
                          " return !!(spot && spot.closest('[data-app-menu]')); })()")
        .arg(spot.x())
        .arg(spot.y());
}

QString shown_text(MenuItem const& item)
{
    QString text = QString::fromStdString(item.text);
    auto keys = accelerator_keys(item.accelerator);
    if (!keys.empty()) {
        // After a tab the menu shows the keys in its shortcut column, without binding them a second time.
        QKeySequence sequence(QStringLiteral("Ctrl+") + QString::fromUtf8(keys.data(), static_cast<qsizetype>(keys.size())));
        text += QLatin1Char('\t') + sequence.toString(QKeySequence::NativeText);
    }
    return text;
}

QWebEnginePage::WebAction web_action(StandardAction action)
{
    switch (action) {
    case StandardAction::undo: return QWebEnginePage::Undo;
    case StandardAction::redo: return QWebEnginePage::Redo;
    case StandardAction::cut: return QWebEnginePage::Cut;
    case StandardAction::copy: return QWebEnginePage::Copy;
    case StandardAction::paste: return QWebEnginePage::Paste;
    case StandardAction::select_all: return QWebEnginePage::SelectAll;
    case StandardAction::minimize: break;
    }
    return QWebEnginePage::NoWebAction;
}

} // namespace

AppMenu::AppMenu(MenuBarLayout menu, std::function<void(std::string const& id)> on_item, QObject* parent)
    : QObject(parent)
    , m_menu(std::move(menu))
    , m_on_item(std::move(on_item))
{
    m_popup = new QMenu();
    for (auto const& submenu : m_menu) {
        QMenu* items = m_popup->addMenu(QString::fromStdString(submenu.title));
        for (auto const& item : submenu.items) {
            if (item.kind == MenuItem::Kind::separator) {
                items->addSeparator();
                continue;
            }
            QAction* action = items->addAction(shown_text(item));
            connect(action, &QAction::triggered, this, [this, &item] { activate(item, m_popup_window); });
        }
    }
    m_global = new GlobalMenu(m_menu, [this](MenuItem const& item) {
        // The desktop's menu belongs to the active window; a panel that took the focus leaves the last one.
        auto* active = qobject_cast<ShellWindow*>(QApplication::activeWindow());
        activate(item, active ? active : m_last_active.data());
    }, QDBusConnection::sessionBus(), this);
}

AppMenu::~AppMenu()
{
    delete m_popup;
}

void AppMenu::attach(ShellWindow& window)
{
    add_menu_shortcuts(window, m_menu, m_on_item);
    window.installEventFilter(this);
    track_window_id(window);
    connect(&window, &QObject::destroyed, this, [this, key = &window] {
        auto found = m_window_ids.find(key);
        if (found == m_window_ids.end())
            return;
        m_global->remove_window(found->second);
        m_window_ids.erase(found);
    });
    // Every right click asks the page first whether it fell in the title bar; anywhere else the web
    // view's own menu opens as before.
    window.view()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(window.view(), &QWidget::customContextMenuRequested, this, [this, target = QPointer(&window)](QPoint const& position) {
        if (target)
            context_menu(*target, position);
    });
}

void AppMenu::popup(ShellWindow& window, QPoint const& global)
{
    m_popup_window = &window;
    m_popup->popup(global);
}

bool AppMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (auto* window = qobject_cast<ShellWindow*>(watched)) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::WinIdChange:
            track_window_id(*window);
            break;
        case QEvent::WindowActivate:
            m_last_active = window;
            break;
        default:
            break;
        }
    }
    return false;
}

void AppMenu::track_window_id(ShellWindow& window)
{
    // A window has an X window once it has been shown; until then the registrar has nothing to map.
    auto id = static_cast<uint>(window.internalWinId());
    if (id == 0)
        return;
    uint& known = m_window_ids[&window];
    if (known == id)
        return;
    if (known != 0)
        m_global->remove_window(known);
    known = id;
    m_global->add_window(id);
}

void AppMenu::context_menu(ShellWindow& window, QPoint const& position)
{
    QPoint const global = window.view()->mapToGlobal(position);
    qreal const zoom = window.page()->zoomFactor();
    QPointer<AppMenu> self(this);
    QPointer<ShellWindow> target(&window);
    window.page()->runJavaScript(title_bar_probe(QPointF(position) / zoom), QWebEngineScript::ApplicationWorld,
        [self, target, global](QVariant const& in_title_bar) {
            if (!self || !target)
                return;
            if (in_title_bar.toBool()) {
                self->popup(*target, global);
                return;
            }
            QMenu* standard = target->view()->createStandardContextMenu();
            standard->setAttribute(Qt::WA_DeleteOnClose);
            standard->popup(global);
        });
}

void AppMenu::activate(MenuItem const& item, ShellWindow* window)
{
    if (item.kind == MenuItem::Kind::custom) {
        m_on_item(item.id);
        return;
    }
    if (item.kind != MenuItem::Kind::standard || !window)
        return;
    if (item.standard == StandardAction::minimize)
        window->minimize_window();
    else
        window->page()->triggerAction(web_action(item.standard));
}
