#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Reads one variable of the process's environment: none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(char const* name)>;

// The process's own environment.
std::optional<std::string> process_environment(char const* name);

// The folder a file chooser opens in: the user's pictures folder, named by `XDG_PICTURES_DIR` in the
// environment or in the user's `user-dirs.dirs` (as the desktop's `xdg-user-dir` reads it), when that
// folder exists; otherwise the home folder.
std::filesystem::path pictures_folder(EnvironmentLookup const& environment = process_environment);

// The value `user-dirs.dirs` text gives `XDG_PICTURES_DIR` (its last assignment), with `$HOME` put in
// for `home`: none when the text gives none or gives one that is no absolute path.
std::optional<std::filesystem::path> pictures_dir_in_user_dirs(std::string_view text, std::filesystem::path const& home);
