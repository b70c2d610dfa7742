// What installing puts in place: the desktop entry (cmake/desktop_entry.cmake), for a program installed
// in an awkward place: desktop-file-validate has nothing against it, GLib loads it, ties the program's
// windows to it and starts exactly that program from it; and the program itself, without the debugging
// information the build keeps.

#include "desktop_entry_reading.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// The names of the sections of the 64-bit ELF file at `path`; none when it is not one.
std::vector<std::string> elf_sections(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string const bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    Elf64_Ehdr header;
    if (bytes.size() < sizeof header || bytes.compare(0, SELFMAG, ELFMAG) != 0 || bytes[EI_CLASS] != ELFCLASS64)
        return {};
    std::memcpy(&header, bytes.data(), sizeof header);
    auto section = [&](std::size_t index) {
        Elf64_Shdr entry {};
        std::size_t const at = header.e_shoff + index * sizeof entry;
        if (at + sizeof entry <= bytes.size())
            std::memcpy(&entry, bytes.data() + at, sizeof entry);
        return entry;
    };
    Elf64_Shdr const names = section(header.e_shstrndx);
    std::vector<std::string> found;
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
        std::size_t const at = names.sh_offset + section(index).sh_name;
        if (at < bytes.size())
            found.emplace_back(bytes.c_str() + at);
    }
    return found;
}

bool is_debugging_section(std::string const& name)
{
    return name.starts_with(".debug") || name.starts_with(".zdebug") || name == ".symtab";
}

TEST(InstalledProgram, InstallingPutsTheProgramInPlaceWithoutItsDebuggingInformation)
{
    std::vector<std::string> const built = elf_sections(VORN_PROGRAM_FILE);
    ASSERT_FALSE(built.empty()) << "the built program is an ELF file";
    TempDir root;
    // As `make install` installs, and as a plain install of the build folder does.
    for (bool strip_asked : { true, false }) {
        SCOPED_TRACE(strip_asked ? "install --strip" : "install");
        std::filesystem::path const prefix = root.path() / (strip_asked ? "stripped" : "plain");
        std::vector<std::string> command { VORN_CMAKE, "--install", VORN_BINARY_DIR, "--prefix", prefix.string() };
        if (strip_asked)
            command.push_back("--strip");
        ProgramRun installed = run_program(command);
        ASSERT_TRUE(installed.succeeded) << installed.output;
        std::vector<std::string> const sections = elf_sections(prefix / "bin" / "vorn-messenger");
        ASSERT_FALSE(sections.empty()) << "the installed program is an ELF file";
        std::vector<std::string> kept;
        std::ranges::copy_if(sections, std::back_inserter(kept), is_debugging_section);
        EXPECT_TRUE(kept.empty()) << "kept: " << testing::PrintToString(kept);
        EXPECT_NE(std::ranges::find(sections, ".text"), sections.end()) << "the program's code is there";
    }
}

} // namespace
