#pragma once

#include <QObject>

#include <functional>
#include <string>

class QImage;
class QAction;
class QMenu;
class QSystemTrayIcon;

// The tray icon on the desktop's status-notifier protocol with its menu: "Open Vorn Messenger",
// "Start at Login" (a check item) and "Quit Vorn Messenger". The menu opens on a right click only;
// a left click (on release) asks for the buddy list.
class TrayIcon final : public QObject {
public:
    struct Hooks {
        std::function<void(std::string const& id)> on_item; // "open", "start-at-login", "quit"
        std::function<void()> on_left_click;
        std::function<bool()> start_at_login; // the state the check mark shows, read afresh
    };

    TrayIcon(QImage const& icon, QString const& tooltip, Hooks hooks, QObject* parent);
    ~TrayIcon() override;

private:
    Hooks m_hooks;
    QMenu* m_menu = nullptr;
    QAction* m_start_at_login = nullptr;
    QSystemTrayIcon* m_icon = nullptr;
};
