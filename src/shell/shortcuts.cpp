#include "shell/shortcuts.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#include <array>
#include <utility>

void add_menu_shortcuts(QWidget& window, std::function<void(std::string const& id)> on_item)
{
    static std::array<std::pair<QKeyCombination, char const*>, 4> const items { {
        { Qt::CTRL | Qt::Key_Q, "quit" },
        { Qt::CTRL | Qt::Key_W, "close-window" },
        { Qt::CTRL | Qt::Key_1, "open" },
        { Qt::CTRL | Qt::Key_Comma, "preferences" },
    } };
    for (auto const& [keys, id] : items) {
        // Per window: a shortcut of a hidden widget never fires, and the buddy list may be hidden.
        auto* shortcut = new QShortcut(QKeySequence(keys), &window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &window, [on_item, id = std::string(id)] { on_item(id); });
    }
}
