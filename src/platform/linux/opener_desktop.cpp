#include "platform/opener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How often a watcher looks whether the program has ended during the grace period.
constexpr std::chrono::milliseconds exit_poll { 10 };

// A failure text says first what went wrong for the user (the sign-in screen shows it as it stands),
// then the program's own reason in brackets.
std::string cannot_open(std::string const& reason)
{
    return "the browser cannot be opened (" + reason + ")";
}

// What a finished program's wait status says, as a failure text; none for a successful exit.
std::optional<std::string> failure_of(std::string const& program, int status)
{
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0)
            return std::nullopt;
        return cannot_open(program + " exited with status " + std::to_string(WEXITSTATUS(status)));
    }
    if (WIFSIGNALED(status))
        return cannot_open(program + " was ended by signal " + std::to_string(WTERMSIG(status)));
    return cannot_open(program + " ended abnormally");
}

// Waits for `child` to end and answers its wait status; none when it cannot be waited for.
std::optional<int> reap(pid_t child, int options)
{
    int status = 0;
    for (;;) {
        pid_t reaped = waitpid(child, &status, options);
        if (reaped == child)
            return status;
        if (reaped == 0 || errno != EINTR)
            return std::nullopt;
    }
}

// Starts the browser program directly (no shell reads the URL) with the URL as its one argument.
// A thread of its own watches the program: it reports a failing exit within the grace period, and
// reaps the program whenever it ends, so no zombie is left behind and the caller never waits.
class DesktopOpener final : public Opener {
public:
    explicit DesktopOpener(std::chrono::milliseconds grace)
        : m_grace(grace)
    {
    }

    void open_url(std::string const& url, Done done) override
    {
        std::string program = browser_program();
        char* argv[] = { program.data(), const_cast<char*>(url.c_str()), nullptr };
        // Only standard input, output and error go along: a descriptor of ours left open in the browser
        // (the sign-in listener, the service's connections) would live on for as long as the browser.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        pid_t child = 0;
        int error = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            auto reason = std::error_code(error, std::generic_category()).message();
            done(std::unexpected(AppError::os_error(cannot_open(program + ": " + reason))));
            return;
        }
        std::thread(watch, child, std::move(program), m_grace, std::move(done)).detach();
    }

private:
    static void watch(pid_t child, std::string program, std::chrono::milliseconds grace, Done done)
    {
        auto const deadline = Clock::now() + grace;
        for (;;) {
            if (auto status = reap(child, WNOHANG)) {
                auto failure = failure_of(program, *status);
                done(failure ? Result<void>(std::unexpected(AppError::os_error(std::move(*failure)))) : Result<void> {});
                return;
            }
            if (Clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(exit_poll);
        }
        done({});
        reap(child, 0);
    }

    // The user's choice in $BROWSER (one program, named or with its path), else the desktop's opener.
    static std::string browser_program()
    {
        char const* browser = std::getenv("BROWSER");
        if (browser && *browser)
            return browser;
        return "xdg-open";
    }

    std::chrono::milliseconds m_grace;
};

} // namespace

std::unique_ptr<Opener> make_desktop_opener(std::chrono::milliseconds grace)
{
    return std::make_unique<DesktopOpener>(grace);
}
