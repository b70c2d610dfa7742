#include "shell/tray.h"

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

TrayIcon::TrayIcon(QImage const& icon, QString const& tooltip, Hooks hooks, QObject* parent)
    : QObject(parent)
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

    m_icon = new QSystemTrayIcon(QIcon(QPixmap::fromImage(icon)), this);
    m_icon->setToolTip(tooltip);
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the left button's click, reported once the button is released.
        if (reason == QSystemTrayIcon::Trigger)
            m_hooks.on_left_click();
    });
    m_icon->show();
}

TrayIcon::~TrayIcon()
{
    delete m_icon;
    delete m_menu;
}
