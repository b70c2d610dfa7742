/*
 * Writes a shell script that stands in for the browser, points $BROWSER at it while the object
 * lives, and reads back what a start of it left on disk. When started, the script has a child
 * shell list its descriptors, writes its process id and arguments to a report, then runs its
 * ending line. `wait_report` polls for the report and parses both files. `release` creates the
 * file the default ending waits for. The destructor releases the script and puts $BROWSER back as
 * it was.
 */
#include "browser_script.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds poll_interval { 20 };

}

BrowserScript::BrowserScript(std::filesystem::path folder, std::string ending)
    : m_folder(std::move(folder))
    , m_script(m_folder / "browser")
{
    // An empty ending becomes a loop that checks every 20 ms for the release file, so a started
    // script stays until `release` or the destructor writes that file.
    if (ending.empty())
        ending = "while [ ! -e \"$folder/release\" ]; do sleep 0.02; done";
    // The descriptors are listed first, by a shell of their own (a shell redirects in itself and keeps
    // copies of what it replaced), so nothing the script's shell opens is among them; the report is written to a side file and renamed, so a reader
    // never sees half of it.
    std::ofstream(m_script) << "#!/bin/sh\n"
                            << "folder='" << m_folder.string() << "'\n"
                            << "parent=$$ folder=\"$folder\" sh -c 'ls -l /proc/$parent/fd > \"$folder/descriptors\" 2>/dev/null'\n"
                            << "{\n"
                            << "  printf 'pid %s\\n' $$\n"
                            << "  for argument in \"$@\"; do printf 'argument %s\\n' \"$argument\"; done\n"
                            << "} > \"$folder/report.part\"\n"
                            << "[ -e \"$folder/report\" ] || mv \"$folder/report.part\" \"$folder/report\"\n"
                            << ending << "\n";
    std::filesystem::permissions(m_script, std::filesystem::perms::owner_all);
    // Remembered so the destructor can restore an outer value; when there was none, the destructor
    // unsets the variable instead.
    if (char const* previous = std::getenv("BROWSER"))
        m_previous_browser = previous;
    ::setenv("BROWSER", m_script.c_str(), 1);
}

BrowserScript::~BrowserScript()
{
    // Released first, so a script still waiting in its default ending can finish and does not
    // outlive the test.
    release();
    if (m_previous_browser)
        ::setenv("BROWSER", m_previous_browser->c_str(), 1);
    else
        ::unsetenv("BROWSER");
}

std::optional<BrowserScript::Report> BrowserScript::wait_report(std::chrono::milliseconds limit) const
{
    auto const deadline = Clock::now() + limit;
    // Polls every 20 ms; the script renames a finished side file to this name, so once the report
    // exists it can be read whole.
    while (!std::filesystem::exists(m_folder / "report")) {
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(poll_interval);
    }
    Report report;
    std::ifstream in(m_folder / "report");
    std::string line;
    while (std::getline(in, line)) {
        // A line without a space gives the whole line as its kind and an empty value; kinds other
        // than pid and argument are skipped.
        auto space = line.find(' ');
        auto kind = line.substr(0, space);
        auto value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (kind == "pid")
            report.pid = static_cast<pid_t>(std::stol(value));
        else if (kind == "argument")
            report.arguments.push_back(value);
    }
    // Lines of `ls -l`: "lrwx------ 1 user group 64 date 3 -> socket:[123]".
    std::ifstream listing(m_folder / "descriptors");
    // Made absolute and resolved, so it can be compared with the targets in the listing.
    auto const script = std::filesystem::weakly_canonical(m_script).string();
    while (std::getline(listing, line)) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        // For "lrwx------ 1 user group 64 date 3 -> socket:[123]", the last space before the arrow
        // comes just before "3", so number is 3 and target is "socket:[123]".
        auto number_start = line.rfind(' ', arrow - 1) + 1;
        int number = std::atoi(line.substr(number_start, arrow - number_start).c_str());
        auto target = line.substr(arrow + 4);
        // Every listed descriptor is counted, the standard three and the script's own included,
        // before the filter below.
        ++report.listed;
        // Standard input, output and error, and the descriptor the shell reads the script through,
        // are left out.
        if (number > 2 && target != script)
            report.descriptors.push_back(target);
    }
    return report;
}

void BrowserScript::release() const
{
    // Only the file's existence matters to the default ending; its content is ignored.
    std::ofstream(m_folder / "release") << "\n";
}

bool BrowserScript::wait_gone(pid_t pid, std::chrono::milliseconds limit)
{
    // A zombie still answers a signal 0: only a reaped process is gone.
    auto const deadline = Clock::now() + limit;
    // Signal 0 sends nothing and only checks the process. The loop ends only when that check fails
    // with ESRCH, so an EPERM answer still counts as present.
    while (::kill(pid, 0) == 0 || errno != ESRCH) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(poll_interval);
    }
    return true;
}

std::string descriptor_target(int fd)
{
    std::error_code error;
    // Any error, such as a descriptor that is not open, gives an empty string.
    auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? std::string() : target.string();
}
