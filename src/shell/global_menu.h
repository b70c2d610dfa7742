#pragma once

#include "platform/linux/dbus_menu.h"
#include "shell/menu_layout.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>

// The application menu as the desktop's global menu: its submenus and items served with the
// desktop's menu protocol, each item's accelerator as the protocol's key combination.
class GlobalMenu final : public DBusMenu {
public:
    // `activate` gets the item chosen in the desktop's menu.
    GlobalMenu(MenuBarLayout const& menu, std::function<void(MenuItem const&)> activate, QDBusConnection bus, QObject* parent);
};
