/*
 * Turns a MenuBarLayout into the DBusMenuEntry tree that the DBusMenu base class serves. Below an
 * unlabelled root, each layout submenu becomes a labelled submenu entry. Its separators and items
 * follow in the same order. Each item carries its text, a key combination and a closure that
 * passes the item to `activate`.
 */
#include "shell/global_menu.h"

namespace {

// "CmdOrCtrl+Shift+Z" as a key combination: {"Control", "Shift", "Z"}; none without "CmdOrCtrl+".
QStringList shortcut_of(std::string const& accelerator)
{
    auto keys = accelerator_keys(accelerator);
    if (keys.empty())
        return {};
    QStringList combination { QStringLiteral("Control") };
    // For keys "Shift+Z" the split gives "Shift" and "Z", and the result is {"Control", "Shift",
    // "Z"}.
    combination += QString::fromUtf8(keys.data(), static_cast<qsizetype>(keys.size())).split(QLatin1Char('+'));
    return combination;
}

DBusMenuEntry entries_of(MenuBarLayout const& menu, std::function<void(MenuItem const&)> const& activate)
{
    DBusMenuEntry root { .kind = DBusMenuEntry::Kind::submenu };
    for (auto const& submenu : menu) {
        // `entry` is used only within this iteration, before the next emplace_back may move root's
        // children.
        DBusMenuEntry& entry = root.children.emplace_back(DBusMenuEntry {
            .kind = DBusMenuEntry::Kind::submenu,
            .label = QString::fromStdString(submenu.title),
        });
        for (auto const& item : submenu.items) {
            if (item.kind == MenuItem::Kind::separator) {
                entry.children.push_back({ .kind = DBusMenuEntry::Kind::separator });
                continue;
            }
            entry.children.push_back({
                .kind = DBusMenuEntry::Kind::item,
                .label = QString::fromStdString(item.text),
                .shortcut = shortcut_of(item.accelerator),
                .activate = [activate, item] { activate(item); },
            });
        }
    }
    return root;
}

} // namespace

GlobalMenu::GlobalMenu(MenuBarLayout const& menu, std::function<void(MenuItem const&)> activate, QDBusConnection bus, QObject* parent)
    : DBusMenu(entries_of(menu, activate), std::move(bus), parent)
{
}
