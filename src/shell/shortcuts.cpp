#include "shell/shortcuts.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

void add_menu_shortcuts(QWidget& window, MenuBarLayout const& menu, std::function<void(std::string const& id)> on_item)
{
    for (auto const& submenu : menu) {
        for (auto const& item : submenu.items) {
            auto keys = accelerator_keys(item.accelerator);
            if (item.kind != MenuItem::Kind::custom || keys.empty())
                continue;
            // Per window: a shortcut of a hidden widget never fires, and the buddy list may be hidden.
            auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+") + QString::fromUtf8(keys.data(), keys.size())), &window);
            shortcut->setContext(Qt::WindowShortcut);
            QObject::connect(shortcut, &QShortcut::activated, &window, [on_item, id = item.id] { on_item(id); });
        }
    }
}
