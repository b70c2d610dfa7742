// The real program, started where no home folder is known, ends with the setup's failure text.

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <cstdio>
#include <string>

namespace {

// A user id that has no entry in the user database, so no home folder is known for it.
uid_t unknown_user()
{
    uid_t uid = 4242;
    while (::getpwuid(uid))
        ++uid;
    return uid;
}

// Runs `command` through the shell and answers its exit status and what it wrote on either stream.
std::pair<int, std::string> run(std::string const& command)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return { -1, "popen failed" };
    std::array<char, 4096> buffer;
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), got);
    int status = ::pclose(pipe);
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, output };
}

TEST(DataFolderTest, WithoutAHomeFolderTheSetupFails)
{
    std::string uid = std::to_string(unknown_user());
    // Root changes its user outright; anyone else gets that user id in a user namespace of its own.
    std::string as_unknown_user = ::geteuid() == 0
        ? "setpriv --reuid " + uid + " --regid " + uid + " --clear-groups"
        : "unshare --user --map-user=" + uid + " --map-group=" + uid;
    // No HOME, no XDG_DATA_HOME, and no entry in the user database: the data folder cannot be found.
    // `timeout` bounds the wait: a program that went on would be ended after 60 s.
    // That user may not be able to reach the build folder (a checkout in a private temporary
    // folder), so it runs a copy from a folder everyone can enter.
    char folder_template[] = "/tmp/vorn-data-folder-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    std::filesystem::path folder = folder_template;
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    std::filesystem::path program = folder / "vorn-messenger";
    std::filesystem::copy_file(VORN_APP, program);
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    auto [status, output] = run("timeout --kill-after=5 60 " + as_unknown_user + " env -i PATH=/usr/bin:/bin " + program.string());
    std::filesystem::remove_all(folder);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(status, 124) << "the program was still running after 60 s: " << output;
    EXPECT_NE(output.find("Failed to setup app: error encountered during setup hook: no home folder is known for this user"), std::string::npos)
        << output;
}

}
