// Start at login as the desktop's autostart entry, in a config folder of the test's own.
#include "desktop_entry_reading.h"
#include "platform/memory/start_at_login_memory.h"
#include "platform/start_at_login.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The file is read in binary mode, so a "\r" is kept as written.
std::string read_file(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The value of `key` in the entry's text, or none.
std::optional<std::string> entry_value(std::string const& text, std::string const& key)
{
    // The first line that starts with "key=" wins, and nothing is trimmed: for key "Exec", the
    // line "Exec=/a b" gives "/a b", and "Hidden = true" never matches "Hidden".
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

// config is declared before entry, and entry's initialiser uses config.path(), so the two must
// stay in this order. SetUp points XDG_CONFIG_HOME at config, so the entry lands in
// config/autostart.
struct AutostartTest : ::testing::Test {
    TempDir config;
    std::filesystem::path program = "/home/user/.local/bin/vorn-messenger";
    std::filesystem::path entry = config.path() / "autostart" / "net.vorn.messenger.desktop";

    void SetUp() override { ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    // Each call builds a new object from the current program member, so tests can change program
    // first or use a second object.
    std::unique_ptr<StartAtLogin> make() { return make_autostart_entry("net.vorn.messenger", "Vorn Messenger", "vorn-messenger", program); }
};

TEST_F(AutostartTest, EnableWritesTheEntryDisableRemovesItAndIsEnabledReadsTheFile)
{
    auto autostart = make();
    ASSERT_EQ(autostart->is_enabled(), false);

    ASSERT_TRUE(autostart->enable());
    ASSERT_TRUE(std::filesystem::exists(entry));
    auto text = read_file(entry);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
    EXPECT_EQ(entry_value(text, "Type"), "Application");
    EXPECT_EQ(entry_value(text, "Name"), "Vorn Messenger");
    EXPECT_EQ(entry_value(text, "Exec"), program.string()) << "the program's path and no argument";
    EXPECT_EQ(entry_value(text, "StartupWMClass"), "vorn-messenger") << "the WM_CLASS of the program's windows";
    EXPECT_EQ(autostart->is_enabled(), true);
    ASSERT_TRUE(autostart->enable()) << "enabling twice is no failure";
    EXPECT_EQ(read_file(entry), text);

    // The state is the file's, whoever changed it: another object sees it, and so does this one
    // after the file went away behind its back.
    EXPECT_EQ(make()->is_enabled(), true);
    // The file is removed directly, not through disable, to show that is_enabled reads the file
    // each time instead of keeping its own state.
    std::filesystem::remove(entry);
    EXPECT_EQ(autostart->is_enabled(), false);

    ASSERT_TRUE(autostart->enable());
    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(autostart->is_enabled(), false);
    EXPECT_TRUE(autostart->disable()) << "nothing to remove is no failure";
    // The autostart folder must be empty after disable, so a temporary file used while writing the
    // entry would fail here.
    EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(entry.parent_path()), {}).size(), 0u)
        << "no temporary file is left";
}

TEST_F(AutostartTest, AnEntrySwitchedOffInTheFileIsNotEnabled)
{
    struct Row {
        char const* text;
        bool enabled;
    };
    // Spaces and a "\r" around '=' are ignored, and only keys in the [Desktop Entry] group count.
    // Hidden=true or X-GNOME-Autostart-enabled=false switches the entry off; Hidden=false does
    // not.
    Row const rows[] = {
        { "[Desktop Entry]\nType=Application\nExec=x\n", true },
        { "[Desktop Entry]\nExec=x\nHidden=true\n", false },
        { "[Desktop Entry]\nExec=x\nHidden = true\r\n", false },
        { "[Desktop Entry]\nExec=x\nHidden=false\n", true },
        { "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", false },
        { "[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n", true }, // another group's key
    };
    auto autostart = make();
    std::filesystem::create_directories(entry.parent_path());
    for (auto const& row : rows) {
        SCOPED_TRACE(row.text);
        // The file is truncated and rewritten for each row, and the same object is asked again
        // after every rewrite.
        std::ofstream(entry, std::ios::binary | std::ios::trunc) << row.text;
        EXPECT_EQ(autostart->is_enabled(), row.enabled);
    }
}

TEST_F(AutostartTest, TheFolderFollowsTheBaseDirectoryRulesAndFailuresAreReported)
{
    // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
    TempDir home;
    // HOME is saved and then restored; when it was unset, it is restored as an empty string.
    char const* saved_home = std::getenv("HOME");
    std::string saved = saved_home ? saved_home : "";
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    ASSERT_TRUE(make()->enable());
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".config" / "autostart" / "net.vorn.messenger.desktop"));
    ::setenv("HOME", saved.c_str(), 1);

    // The autostart folder is a file: enable fails and the state stays as it was.
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    // A regular file named autostart stands where the folder belongs, so the folder cannot be
    // created.
    std::ofstream(config.path() / "autostart") << "not a folder";
    auto blocked = make();
    auto enabled = blocked->enable();
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error().kind, ErrorKind::os);
    auto state = blocked->is_enabled();
    // Either a failed read or false is accepted here; only true would mean the failed enable
    // changed the state.
    EXPECT_TRUE(!state || *state == false);
}

TEST_F(AutostartTest, TheEntryForAnAwkwardProgramPathIsValidAndGLibStartsThatProgram)
{
    // For each awkward folder name, the entry that enable writes must load with no refusal, carry
    // the window class, and start exactly the program at that path.
    for (auto const& folder : awkward_folder_names()) {
        SCOPED_TRACE(folder);
        program = config.path() / "programs" / folder / "vorn-messenger";
        make_noting_program(program);
        ASSERT_TRUE(make()->enable());
        DesktopEntryReading reading = read_desktop_entry(entry);
        EXPECT_EQ(reading.refusal, "") << read_file(entry);
        ASSERT_TRUE(reading.loaded) << read_file(entry);
        EXPECT_EQ(reading.window_class, "vorn-messenger");
        EXPECT_EQ(reading.launched, program.string()) << read_file(entry);
    }
}

TEST(DesktopExecValue, PathsAreQuotedAndEscapedAsDesktopEntriesNeed)
{
    struct Row {
        char const* path;
        std::optional<std::string> value;
    };
    Row const rows[] = {
        { "/home/ann/.local/bin/vorn-messenger", "/home/ann/.local/bin/vorn-messenger" },
        { "/home/ann smith/bin/vorn-messenger", "\"/home/ann smith/bin/vorn-messenger\"" },
        { "/opt/100%/vorn", "/bin/sh -c \"exec \\\\\"\\\\$0\\\\\"\" \"/opt/100%%/vorn\"" },
        { "/opt/$HOME/vorn", "\"/opt/\\\\$HOME/vorn\"" },
        { "/opt/a\"b/vorn", "\"/opt/a\\\\\"b/vorn\"" },
        { "/opt/a\\b/vorn", "\"/opt/a\\\\\\\\b/vorn\"" },
        { "/opt/a`b`/vorn", "\"/opt/a\\\\`b\\\\`/vorn\"" },
        { "/opt/new\nline", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(desktop_exec_value(row.path), row.value);
    }
}

TEST(MemoryStartAtLogin, KeepsItsStateAndFailsWhenTold)
{
    MemoryStartAtLogin autostart;
    EXPECT_EQ(autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(autostart.is_enabled(), true);
    autostart.fail_with("refused");
    // While a failure is set, every call fails, is_enabled included; clearing it with nullopt
    // shows the earlier state unchanged.
    EXPECT_FALSE(autostart.disable());
    EXPECT_FALSE(autostart.is_enabled());
    autostart.fail_with(std::nullopt);
    EXPECT_EQ(autostart.is_enabled(), true) << "a failed disable changed nothing";
}

}
