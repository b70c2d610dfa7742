#pragma once

// A desktop entry as the desktops read it: checked by desktop-file-validate, loaded and launched by
// GLib (as GNOME's launchers and session do).

#include <filesystem>
#include <string>
#include <vector>

struct DesktopEntryReading {
    std::string refusal; // what desktop-file-validate said against the entry; empty when it had nothing to say
    bool loaded = false; // whether GLib loads the entry at all
    std::string window_class; // its StartupWMClass as GLib reads it
    std::string launched; // the path of the program that launching the entry started, or what went wrong
};

// Names of folders that a program's path may pass through and that an Exec line must quote or
// escape: spaces, "%" (also before a field code's letter), quotes, "$", backslashes, backticks, the
// shell's other characters, "=" and text beyond ASCII.
std::vector<std::string> const& awkward_folder_names();

// What a program run without a shell said, and whether it ended with 0 within its deadline of 120 s.
struct ProgramRun {
    bool succeeded = false;
    std::string output; // its standard output and error
};
ProgramRun run_program(std::vector<std::string> const& argv);

// Makes at `path` (its folders too) a program that, when started, notes the path it was started by
// for `read_desktop_entry` and ends.
void make_noting_program(std::filesystem::path const& path);

// Reads the entry `file` as the desktops do, launching it when GLib loads it.
DesktopEntryReading read_desktop_entry(std::filesystem::path const& file);
