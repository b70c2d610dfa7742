#pragma once

// A browser program for the tests of the desktop opener: a shell script that $BROWSER names while the
// object lives. Started with a link, it writes a report (its arguments, its process id and what each
// of its descriptors refers to), then ends as it was told.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class BrowserScript {
public:
    // `ending` is the script's last line: by default it stays until `release`.
    explicit BrowserScript(std::filesystem::path folder, std::string ending = {});
    ~BrowserScript();
    BrowserScript(BrowserScript const&) = delete;
    BrowserScript& operator=(BrowserScript const&) = delete;

    struct Report {
        std::vector<std::string> arguments;
        pid_t pid = 0;
        // The targets of the script's descriptors above 2, such as "socket:[123]" or "pipe:[456]",
        // without the one the shell reads the script through.
        std::vector<std::string> descriptors;
        // How many descriptors were listed in all, standard input, output and error included.
        std::size_t listed = 0;
    };
    // The report of the first start, once it is written; none when no start wrote one within `limit`.
    std::optional<Report> wait_report(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Lets a script that stays end.
    void release() const;
    // Whether the process `pid` is gone altogether (not even a zombie), within `limit`.
    static bool wait_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

    std::filesystem::path const& path() const { return m_script; }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_script;
    std::optional<std::string> m_previous_browser;
};

// What descriptor `fd` of this process refers to, as /proc names it ("socket:[123]").
std::string descriptor_target(int fd);
