// The desktop entry that installing writes (cmake/desktop_entry.cmake), for a program installed in
// an awkward place: desktop-file-validate has nothing against it, GLib loads it, ties the program's
// windows to it and starts exactly that program from it.

#include "desktop_entry_reading.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {

// The WM_CLASS of the program's windows: its package name, which it names itself by.
constexpr char window_class[] = "vorn-messenger";

void expect_read_as_installed(std::filesystem::path const& entry, std::filesystem::path const& program)
{
    DesktopEntryReading reading = read_desktop_entry(entry);
    EXPECT_EQ(reading.refusal, "") << read_text(entry);
    ASSERT_TRUE(reading.loaded) << read_text(entry);
    EXPECT_EQ(reading.window_class, window_class);
    EXPECT_EQ(reading.launched, program.string()) << read_text(entry);
}

TEST(InstalledEntry, TheEntryForAnAwkwardProgramPathIsValidAndGLibStartsThatProgram)
{
    TempDir root;
    std::filesystem::path const entry = root.path() / "net.vorn.messenger.desktop";
    for (auto const& folder : awkward_folder_names()) {
        SCOPED_TRACE(folder);
        std::filesystem::path const program = root.path() / folder / "bin" / "vorn-messenger";
        make_noting_program(program);
        ProgramRun written = run_program({ VORN_CMAKE, "-DVORN_APP_ID=net.vorn.messenger", "-DVORN_PRODUCT_NAME=Vorn Messenger",
            std::string("-DVORN_WINDOW_CLASS=") + window_class, "-DVORN_PROGRAM=" + program.string(), "-DVORN_ENTRY=" + entry.string(),
            "-P", VORN_SOURCE_DIR "/cmake/desktop_entry.cmake" });
        ASSERT_TRUE(written.succeeded) << written.output;
        expect_read_as_installed(entry, program);
    }

    ProgramRun refused = run_program({ VORN_CMAKE, "-DVORN_PROGRAM=/opt/new\nline/vorn-messenger", "-DVORN_ENTRY=" + entry.string(),
        "-P", VORN_SOURCE_DIR "/cmake/desktop_entry.cmake" });
    EXPECT_FALSE(refused.succeeded) << "a path no entry can hold fails the install";
    EXPECT_NE(refused.output.find("cannot be written into a desktop entry"), std::string::npos) << refused.output;
}

TEST(InstalledEntry, InstallingIntoAnAwkwardPrefixWritesTheEntryOfTheInstalledProgram)
{
    TempDir root;
    // No backslash: CMake's install reads one in a prefix as a folder separator.
    std::filesystem::path const prefix = root.path() / "my apps" / "50% \"off\" $HOME `x` it's";
    ProgramRun installed = run_program({ VORN_CMAKE, "--install", VORN_BINARY_DIR, "--prefix", prefix.string() });
    ASSERT_TRUE(installed.succeeded) << installed.output;
    std::filesystem::path const program = prefix / "bin" / "vorn-messenger";
    ASSERT_TRUE(std::filesystem::is_regular_file(program));
    // Started, the installed program would be the whole application; a stand-in in its place notes
    // how it was started.
    make_noting_program(program);
    expect_read_as_installed(prefix / "share" / "applications" / "net.vorn.messenger.desktop", program);
}

} // namespace
