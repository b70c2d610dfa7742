/*
 * Turns the menu bar's and the tray's item ids into actions on the desktop, the quit flow and
 * start at login, and lays out the menu bar those ids come from. show_buddy_list is the shared
 * step that brings the buddy list back, and the about and preferences items run it before the page
 * is asked to open its dialog.
 */
#include "menu.h"

namespace {
constexpr char buddy_list_label[] = "buddy-list";
}

void show_buddy_list(Desktop& desktop)
{
    // Before the buddy-list window exists there is nothing to bring forward.
    if (!desktop.has_window(buddy_list_label))
        return;
    // Unminimising first brings back a list that a close only minimised, on a desktop without a
    // tray.
    desktop.unminimize(buddy_list_label);
    desktop.show(buddy_list_label);
    desktop.focus(buddy_list_label);
}

MenuBarLayout build_app_menu()
{
    using Item = MenuItem;
    return {
        { "Vorn Messenger", {
            Item::custom("about", "About Vorn Messenger"),
            Item::separator(),
            Item::custom("preferences", "Preferences\u2026", "CmdOrCtrl+,"),
            Item::separator(),
            Item::custom("quit", "Quit Vorn Messenger", "CmdOrCtrl+Q"),
        } },
        { "Edit", {
            Item::platform(StandardAction::undo),
            Item::platform(StandardAction::redo),
            Item::separator(),
            Item::platform(StandardAction::cut),
            Item::platform(StandardAction::copy),
            Item::platform(StandardAction::paste),
            Item::platform(StandardAction::select_all),
        } },
        { "Window", {
            Item::platform(StandardAction::minimize),
            Item::custom("close-window", "Close Window", "CmdOrCtrl+W"),
            Item::separator(),
            Item::custom("open", "Buddy List", "CmdOrCtrl+1"),
        } },
    };
}

bool start_at_login_checked(StartAtLogin& start_at_login)
{
    // A failed query shows as unchecked, like a disabled entry.
    auto enabled = start_at_login.is_enabled();
    return enabled && *enabled;
}

void on_menu_event(MenuContext& menu, std::string_view id)
{
    if (id == "open") {
        show_buddy_list(menu.desktop);
    } else if (id == "quit") {
        request_quit(menu.quit);
    } else if (id == "about" || id == "preferences") {
        // The buddy-list page owns the dialogs; a failed emit leaves the window shown and nothing else.
        show_buddy_list(menu.desktop);
        (void)menu.quit.emit_menu_action(MenuAction { id == "about" ? MenuAction::Action::about : MenuAction::Action::preferences });
    } else if (id == "close-window") {
        // A close request like the close button's: the buddy list only hides.
        for (auto const& label : menu.desktop.window_labels()) {
            // Only the first focused window closes; with none focused the item does nothing.
            if (menu.desktop.is_focused(label)) {
                menu.desktop.close(label);
                break;
            }
        }
    } else if (id == "start-at-login") {
        // A query that fails or answers false leads to enable; only a confirmed true disables.
        auto enabled = menu.start_at_login.is_enabled();
        (void)(enabled && *enabled ? menu.start_at_login.disable() : menu.start_at_login.enable());
    }
}
