#pragma once

#include <QImage>
#include <QObject>

#include <functional>
#include <string>

class QAction;
class QMenu;
class QSystemTrayIcon;

// Whether the desktop has a tray to show an icon in: a status-notifier watcher on the session bus
// with a host registered, or an X system tray. The watcher is followed as it comes and goes (a panel
// may start after the program); an X tray is looked for when asked.
class TrayHost final : public QObject {
    Q_OBJECT
public:
    // `on_change` hears each change of the watcher's answer.
    TrayHost(std::function<void()> on_change, QObject* parent);

    bool present() const { return m_watcher_host || x_tray(); }
    // Whether a status-notifier host is registered with the watcher, as last heard.
    bool watcher_host() const { return m_watcher_host; }
    // Whether an X system tray is there now.
    static bool x_tray();

private slots:
    void ask_watcher();

private:
    std::function<void()> m_on_change;
    bool m_watcher_host = false;
};

// The tray icon on the desktop's status-notifier protocol with its menu: "Open Vorn Messenger",
// "Start at Login" (a check item) and "Quit Vorn Messenger". The menu opens on a right click only;
// a left click (on release) asks for the buddy list. The icon is made once the desktop has a tray:
// made earlier, it could never reach a status-notifier host that comes later. An icon made for a
// status-notifier host is shown only while a host is there.
class TrayIcon final : public QObject {
public:
    struct Hooks {
        std::function<void(std::string const& id)> on_item; // "open", "start-at-login", "quit"
        std::function<void()> on_left_click;
        std::function<bool()> start_at_login; // the state the check mark shows, read afresh
        std::function<void()> on_tray_gone; // the icon was shown and the desktop's tray went away
    };

    TrayIcon(QImage const& icon, QString const& tooltip, Hooks hooks, QObject* parent);
    ~TrayIcon() override;

    // True when the desktop shows the icon now (it is made at this point if it was not yet).
    bool shown();

private:
    void show_where_possible();
    void host_changed();

    QImage m_image;
    QString m_tooltip;
    Hooks m_hooks;
    TrayHost* m_host = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_start_at_login = nullptr;
    QSystemTrayIcon* m_icon = nullptr;
    // Whether the icon was made for a status-notifier host rather than an X tray.
    bool m_on_watcher = false;
};
