#pragma once

// A menu as the shell shows it, in plain C++: submenus of items. The shell carries out the
// platform's standard items itself; every other item is handed back to the application by its id.

#include <string>
#include <string_view>
#include <vector>

// The platform's own editing and window items.
enum class StandardAction { undo, redo, cut, copy, paste, select_all, minimize };

struct MenuItem {
    enum class Kind { custom, separator, standard };
    Kind kind = Kind::custom;
    std::string id; // what the application's handler gets for a custom item
    std::string text;
    // "CmdOrCtrl+" and the key ("CmdOrCtrl+Shift+Z"); empty for none. The Ctrl key on Linux.
    std::string accelerator;
    StandardAction standard = StandardAction::undo; // a standard item's action

    static MenuItem custom(std::string id, std::string text, std::string accelerator = {})
    {
        return { Kind::custom, std::move(id), std::move(text), std::move(accelerator) };
    }
    static MenuItem separator() { return { Kind::separator }; }
    // The platform's item with the platform's text and accelerator.
    static MenuItem platform(StandardAction action)
    {
        auto item = [action](std::string text, std::string accelerator) {
            return MenuItem { Kind::standard, {}, std::move(text), std::move(accelerator), action };
        };
        switch (action) {
        case StandardAction::undo: return item("Undo", "CmdOrCtrl+Z");
        case StandardAction::redo: return item("Redo", "CmdOrCtrl+Shift+Z");
        case StandardAction::cut: return item("Cut", "CmdOrCtrl+X");
        case StandardAction::copy: return item("Copy", "CmdOrCtrl+C");
        case StandardAction::paste: return item("Paste", "CmdOrCtrl+V");
        case StandardAction::select_all: return item("Select All", "CmdOrCtrl+A");
        // Window managers keep the minimising keys for themselves.
        case StandardAction::minimize: return item("Minimize", {});
        }
        return item({}, {});
    }
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

using MenuBarLayout = std::vector<Submenu>;

// The key part of an accelerator ("CmdOrCtrl+Shift+Z" → "Shift+Z"); empty when it has no "CmdOrCtrl+".
inline std::string_view accelerator_keys(std::string_view accelerator)
{
    constexpr std::string_view prefix = "CmdOrCtrl+";
    return accelerator.starts_with(prefix) ? accelerator.substr(prefix.size()) : std::string_view();
}
