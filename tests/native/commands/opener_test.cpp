// The desktop opener starts the browser program itself: the URL is one argument, no shell reads it,
// the program inherits none of our descriptors, and the outcome is told without the caller waiting.

#include "platform/opener.h"
#include "browser_script.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// The grace period for a program that keeps running: its outcome is told once the period has passed.
// It is long enough for the caller's next step to come first however busy the machine is.
constexpr std::chrono::milliseconds test_grace { 3'000 };
// A grace period longer than any program below takes to end, however busy the machine: a program
// that ends is told at its exit, so these outcomes do not hang on how fast the program ran.
constexpr std::chrono::milliseconds exit_grace { 60'000 };

// Collects the outcome `open_url` tells, on whichever thread it comes.
class Outcome {
public:
    Opener::Done sink()
    {
        return [this](Result<void> outcome) {
            std::lock_guard lock(m_mutex);
            m_outcome = std::move(outcome);
            m_changed.notify_all();
        };
    }
    // The outcome, once told; none when it was not told within `limit`.
    std::optional<Result<void>> wait(std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return m_outcome.has_value(); });
        return m_outcome;
    }
    bool told()
    {
        std::lock_guard lock(m_mutex);
        return m_outcome.has_value();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Result<void>> m_outcome;
};

// A listening TCP socket made the way the network library makes its sockets: without close-on-exec.
struct InheritableListener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    InheritableListener()
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 4);
    }
    ~InheritableListener() { ::close(fd); }
};

} // namespace

TEST(OpenerTest, TheUrlIsOneArgumentAndTheProgramInheritsNoDescriptor)
{
    TempDir dir;
    BrowserScript browser { dir.path() };
    InheritableListener listener;
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    std::vector<std::string> ours { descriptor_target(listener.fd), descriptor_target(pipe_ends[0]), descriptor_target(pipe_ends[1]) };

    Outcome outcome;
    std::string url = "https://example.com/a;%20$(touch%20pwned)%60id%60&b=|x";
    make_desktop_opener(test_grace)->open_url(url, outcome.sink());
    EXPECT_FALSE(outcome.told()) << "open_url returned before the grace period ended";
    auto report = browser.wait_report();
    ASSERT_TRUE(report) << "the browser program ran within 10 s";
    EXPECT_EQ(report->arguments, std::vector<std::string> { url });
    EXPECT_GE(report->listed, 3u) << "the program's descriptors were listed";
    for (auto const& target : ours)
        EXPECT_EQ(std::ranges::count(report->descriptors, target), 0) << target << " was inherited";
    EXPECT_EQ(report->descriptors, std::vector<std::string> {}) << "the program holds no descriptor of ours";

    auto told = outcome.wait();
    ASSERT_TRUE(told) << "the outcome came within 10 s";
    EXPECT_TRUE(*told) << "a browser still running after the grace period has opened the link";
    browser.release();
    EXPECT_TRUE(BrowserScript::wait_gone(report->pid)) << "the ended browser was reaped within 10 s";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

TEST(OpenerTest, AProgramThatFailsIsAnOsErrorAndOneThatSucceedsIsNot)
{
    struct Row {
        std::string name;
        std::string ending; // the browser script's last line
        std::optional<std::string> reason; // what follows the program's path in the failure; none: success
    };
    for (auto const& row : std::vector<Row> {
             { "exits with 0", "exit 0", std::nullopt },
             { "exits with 1", "exit 1", " exited with status 1" },
             { "exits with 3 after a moment", "sleep 0.1; exit 3", " exited with status 3" },
             { "is killed", "kill -9 $$", " was ended by signal 9" },
         }) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        BrowserScript browser { dir.path(), row.ending };
        Outcome outcome;
        make_desktop_opener(exit_grace)->open_url("https://example.com/", outcome.sink());
        auto told = outcome.wait();
        ASSERT_TRUE(told) << "the outcome came within 10 s";
        if (row.reason) {
            EXPECT_EQ(*told, std::unexpected(AppError::os_error("the browser cannot be opened (" + browser.path().string() + *row.reason + ")")));
        } else {
            EXPECT_TRUE(*told);
        }
        auto report = browser.wait_report();
        ASSERT_TRUE(report);
        EXPECT_TRUE(BrowserScript::wait_gone(report->pid)) << "the program was reaped within 10 s";
    }
}

TEST(OpenerTest, AProgramThatCannotStartIsAnOsError)
{
    TempDir dir;
    BrowserScript browser { dir.path() };
    ::setenv("BROWSER", (dir.path() / "no-such-browser").c_str(), 1);
    Outcome outcome;
    make_desktop_opener(test_grace)->open_url("https://example.com/", outcome.sink());
    auto told = outcome.wait();
    ASSERT_TRUE(told);
    ASSERT_FALSE(*told);
    auto missing = dir.path() / "no-such-browser";
    EXPECT_EQ(told->error(), AppError::os_error("the browser cannot be opened (" + missing.string() + ": No such file or directory)"));
}
