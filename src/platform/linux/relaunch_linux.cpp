#include "platform/relaunch.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // The environment as the program was started with it: the libraries change this process's own
    // as they start (the web engine sets variables for its graphics drivers).
    std::string const prefix = std::string(wait_variable) + "=";
    for (char** entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with(prefix))
            m_environment.emplace_back(*entry);
    }
}

bool Relauncher::start_again() const
{
    if (!m_program)
        return false;
    std::string program = m_program->string();
    std::string wait_entry = std::string(wait_variable) + "=" + std::to_string(getpid());

    std::vector<std::string> entries = m_environment;
    entries.push_back(std::move(wait_entry));
    std::vector<char*> environment;
    for (auto& entry : entries)
        environment.push_back(entry.data());
    environment.push_back(nullptr);

    // The new copy starts with every signal at its default and none blocked, as a launch from the
    // desktop does: what this process ignores or blocks would otherwise carry over the exec.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The new copy gets standard input and output only: a descriptor of this process left open in it
    // (the web engine's helper processes hold their end of such sockets) would keep those helpers
    // waiting for as long as the new copy runs.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    char* argv[] = { program.data(), nullptr };
    pid_t child = 0;
    int error = posix_spawn(&child, program.c_str(), &actions, &attributes, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        std::fprintf(stderr, "starting %s again: %s\n", program.c_str(), std::strerror(error));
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
