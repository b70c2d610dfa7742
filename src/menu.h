#pragma once

// What the application's menu items do, by id, shared by the keyboard shortcuts and the tray menu.

#include "platform/desktop.h"
#include "os/lifecycle.h"
#include "platform/start_at_login.h"
#include "shell/menu_layout.h"

#include <string_view>

// What the menu items act on; each outlives the handler.
struct MenuContext {
    Desktop& desktop;
    QuitFlow& quit;
    StartAtLogin& start_at_login;
};

// Brings the buddy-list window forward: un-minimised, shown and focused, each step asked for even
// when the one before failed. Creates no window.
void show_buddy_list(Desktop& desktop);

// The application menu: "Vorn Messenger", "Edit" and "Window". The custom items' ids are the ones
// `on_menu_event` acts on; Hide, Hide Others and Show All have no meaning on Linux and are left out.
MenuBarLayout build_app_menu();

// Acts on the menu item `id` ("open", "quit", "about", "preferences", "close-window",
// "start-at-login"); any other id does nothing.
void on_menu_event(MenuContext& menu, std::string_view id);

// The state the "Start at Login" check mark shows: the facility's answer, not enabled when it fails.
bool start_at_login_checked(StartAtLogin& start_at_login);
