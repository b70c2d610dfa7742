#pragma once

#include "error.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// Whether the application starts when the user logs in, and the switch for it.
class StartAtLogin {
public:
    virtual ~StartAtLogin() = default;
    // Answers whether the application is set to start at login, as the system has it now.
    virtual Result<bool> is_enabled() = 0;
    // Sets the application to start at login, with no extra arguments.
    virtual Result<void> enable() = 0;
    // Stops the application from starting at login; nothing to undo is not a failure.
    virtual Result<void> disable() = 0;
};

// The desktop's autostart entry: "$XDG_CONFIG_HOME/autostart/<app_id>.desktop" (the config folder
// defaulting to ~/.config), which starts `program` by its path and ties the windows of the class
// `window_class` (their WM_CLASS) to it. The folder is looked up once, here.
std::unique_ptr<StartAtLogin> make_autostart_entry(std::string app_id, std::string name, std::string window_class, std::filesystem::path program);

// The Exec value of a desktop entry that starts `program` with no arguments: quoted where the
// path needs it, field-code and string escapes applied, and through the shell where GLib would not
// find the program otherwise. None for a path no entry can hold.
std::optional<std::string> desktop_exec_value(std::filesystem::path const& program);
