#pragma once

#include <functional>
#include <string>

class QWidget;

// The application menu's items as keyboard shortcuts of `window`: Ctrl+Q "quit", Ctrl+W
// "close-window", Ctrl+1 "open", Ctrl+, "preferences". `on_item` gets the item's id. The editing
// keys are left to the page's web engine.
void add_menu_shortcuts(QWidget& window, std::function<void(std::string const& id)> on_item);
