#pragma once

#include "shell/menu_layout.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <string>

class GlobalMenu;
class QMenu;
class QPoint;
class ShellWindow;

// The application menu of every window: exported as the desktop's global menu where the session has a
// menu registrar, and on every desktop a popup on a right click in a page's title bar (the pages draw
// their own title bars and mark them with the attribute `data-app-menu`). Its accelerators are the
// windows' keyboard shortcuts. The standard items act on a window themselves: the editing items on its
// page, Minimize on the window; every other item goes to the application by its id.
class AppMenu final : public QObject {
public:
    AppMenu(MenuBarLayout menu, std::function<void(std::string const& id)> on_item, QObject* parent);
    ~AppMenu() override;

    // Gives `window` the menu: its shortcuts, its place in the global menu and the title-bar popup.
    void attach(ShellWindow& window);

    // Shows the menu at `global` (screen coordinates); its standard items act on `window`.
    void popup(ShellWindow& window, QPoint const& global);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void activate(MenuItem const& item, ShellWindow* window);
    void track_window_id(ShellWindow& window);
    void context_menu(ShellWindow& window, QPoint const& position);

    MenuBarLayout m_menu;
    std::function<void(std::string const&)> m_on_item;
    GlobalMenu* m_global = nullptr;
    QMenu* m_popup = nullptr;
    QPointer<ShellWindow> m_popup_window;
    // The window the user was in last: the global menu's standard items act on it.
    QPointer<ShellWindow> m_last_active;
    std::map<ShellWindow const*, uint> m_window_ids;
};
