/*
 * Reads a desktop entry as desktops do. desktop-file-validate's output is kept as the refusal.
 * GLib then loads the entry and, when it loads, launches it with VORN_TEST_NOTE naming a note file
 * shared by the whole test process. A program made by `make_noting_program` writes its $0 to that
 * note and ends, so `read_desktop_entry` polls for the note and reports what it holds.
 * `run_program` runs tools under `timeout` and gathers their output and error into one string.
 */
#include "desktop_entry_reading.h"

#include "temp_dir.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

namespace {

// A deleter that drops a GObject reference, so loaded infos and launch contexts are released on
// every return path.
template<typename T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template<typename T>
using GObjectPtr = std::unique_ptr<T, Unref<T>>;

// Where the program of `make_noting_program` notes its path: one file per test process.
std::filesystem::path const& note_file()
{
    // Made on the first call and removed with its contents when the program ends; every call
    // returns this same path.
    static TempDir const folder;
    static std::filesystem::path const file = folder.path() / "started-as";
    return file;
}

std::string validator_complaints(std::filesystem::path const& file)
{
    ProgramRun run = run_program({ "desktop-file-validate", file.string() });
    // A failure with no output is given a sentence, so a failing validator never reads as having
    // no complaints.
    if (run.output.empty() && !run.succeeded)
        return "desktop-file-validate failed without a word";
    return run.output;
}

} // namespace

std::vector<std::string> const& awkward_folder_names()
{
    static std::vector<std::string> const names {
        "plain",
        "with space",
        "100%",
        "50% off %f %u %%",
        "say \"hi\"",
        "$HOME and ${PATH}",
        "back\\slash\\\\",
        "tick`s`",
        "it's; a&b |c| (d) <e> *?#~ !",
        "a=b%",
        "Zo\u00eb \u65e5\u672c",
        "all: % \" $ \\ ` '",
    };
    return names;
}

ProgramRun run_program(std::vector<std::string> const& argv)
{
    // Given a deadline of its own, so that a stuck program fails the test instead of holding it.
    std::vector<char const*> arguments { "timeout", "120" };
    for (auto const& argument : argv)
        arguments.push_back(argument.c_str());
    // g_spawn_sync needs an argv that ends in a null pointer; the pointers refer to the strings of
    // `argv`, which outlive the call.
    arguments.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // G_SPAWN_SEARCH_PATH finds `timeout` on PATH. A spawn that fails becomes an unsuccessful run
    // whose output carries GLib's message.
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(arguments.data()), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &error)) {
        ProgramRun failed { false, std::string("did not run: ") + error->message };
        g_error_free(error);
        return failed;
    }
    // Succeeds only on a normal exit with 0. `timeout` exits nonzero when it stops the program at
    // 120 s, so a stuck program counts as failed. Standard output comes first, then standard
    // error; the two are not interleaved.
    ProgramRun run { g_spawn_check_wait_status(status, nullptr) != FALSE, std::string(out ? out : "") + (err ? err : "") };
    g_free(out);
    g_free(err);
    return run;
}

void make_noting_program(std::filesystem::path const& path)
{
    std::filesystem::create_directories(path.parent_path());
    // Written beside the note and renamed over it, so that a note seen is a whole one.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n"
                                                             << "printf '%s' \"$0\" > \"$VORN_TEST_NOTE.part\" && mv \"$VORN_TEST_NOTE.part\" \"$VORN_TEST_NOTE\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

DesktopEntryReading read_desktop_entry(std::filesystem::path const& file)
{
    DesktopEntryReading reading;
    // The validator runs before loading, so its complaints are reported even for an entry that
    // GLib refuses.
    reading.refusal = validator_complaints(file);
    GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
    reading.loaded = info != nullptr;
    if (!info)
        return reading;
    // An entry without StartupWMClass leaves window_class empty.
    if (char const* window_class = g_desktop_app_info_get_startup_wm_class(info.get()))
        reading.window_class = window_class;

    std::filesystem::path const& note = note_file();
    // Removed so that a note left by an earlier launch is not taken for this one.
    std::filesystem::remove(note);
    GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
    // Set through the launch context, so the variable reaches only the launched program's
    // environment.
    g_app_launch_context_setenv(context.get(), "VORN_TEST_NOTE", note.c_str());
    GError* error = nullptr;
    if (!g_app_info_launch(G_APP_INFO(info.get()), nullptr, context.get(), &error)) {
        reading.launched = std::string("nothing: GLib did not launch it: ") + error->message;
        g_error_free(error);
        return reading;
    }
    // The started program ends by itself once it has noted its path.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 20 ms for up to 10 s; the noted program renames its note into place, so a note
    // that exists is complete.
    while (!std::filesystem::exists(note) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Checked again after the loop, so a note that appears right at the deadline still counts.
    reading.launched = std::filesystem::exists(note) ? read_text(note) : "nothing noted its path within 10 s";
    return reading;
}
