#include "platform/relaunch.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

// Names the process the new copy waits for; set only for the child, never in this process.
constexpr char wait_variable[] = "VORN_RESTARTED_FROM";
// How long a new copy waits for the old one to end.
constexpr int wait_limit_ms = 15000;

} // namespace

Relauncher::Relauncher()
{
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        m_program = std::move(program);
}

bool Relauncher::start_again() const
{
    if (!m_program)
        return false;
    std::string program = m_program->string();
    std::string const prefix = std::string(wait_variable) + "=";
    std::string wait_entry = prefix + std::to_string(getpid());

    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with(prefix))
            environment.push_back(*entry);
    }
    environment.push_back(wait_entry.data());
    environment.push_back(nullptr);

    // The new copy gets standard input and output only: a descriptor of this process left open in it
    // (the web engine's helper processes hold their end of such sockets) would keep those helpers
    // waiting for as long as the new copy runs.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    char* argv[] = { program.data(), nullptr };
    pid_t child = 0;
    int error = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0;
}

void wait_for_previous_copy()
{
    char const* value = std::getenv(wait_variable);
    if (!value)
        return;
    std::string text(value);
    unsetenv(wait_variable);

    pid_t previous = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), previous);
    if (error != std::errc() || end != text.data() + text.size() || previous <= 1)
        return;
    // A process descriptor becomes readable when that process has ended.
    int descriptor = static_cast<int>(syscall(SYS_pidfd_open, previous, 0));
    if (descriptor < 0)
        return; // it has ended already
    pollfd entry { descriptor, POLLIN, 0 };
    while (poll(&entry, 1, wait_limit_ms) < 0 && errno == EINTR) { }
    close(descriptor);
}
