#include "platform/opener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

// Starts the browser program directly (no shell reads the URL) with the URL as its one argument.
// The child is reaped by a detached thread, so the caller (often the main thread) never waits for
// the browser and no zombie is left behind.
class DesktopOpener final : public Opener {
public:
    Result<void> open_url(std::string const& url) override
    {
        std::string program = browser_program();
        char* argv[] = { program.data(), const_cast<char*>(url.c_str()), nullptr };
        pid_t child = 0;
        int error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
        if (error != 0)
            return std::unexpected(AppError::io_error(std::error_code(error, std::generic_category())));
        std::thread([child] {
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return {};
    }

private:
    // The user's choice in $BROWSER (one program, named or with its path), else the desktop's opener.
    static std::string browser_program()
    {
        char const* browser = std::getenv("BROWSER");
        if (browser && *browser)
            return browser;
        return "xdg-open";
    }
};

} // namespace

std::unique_ptr<Opener> make_desktop_opener()
{
    return std::make_unique<DesktopOpener>();
}
