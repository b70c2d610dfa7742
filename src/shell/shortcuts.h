#pragma once

#include "shell/menu_layout.h"

#include <functional>
#include <string>

class QWidget;

// The accelerators of the menu's custom items as keyboard shortcuts of `window` (Ctrl+Q "quit",
// Ctrl+W "close-window", …). `on_item` gets the item's id. The standard items' keys (the editing
// keys) are left to the page's web engine.
void add_menu_shortcuts(QWidget& window, MenuBarLayout const& menu, std::function<void(std::string const& id)> on_item);
