// The desktop opener starts the browser program itself: the URL is one argument, no shell reads it,
// and the caller does not wait for the browser.

#include "platform/opener.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

// Everything written into the FIFO `path` by its next writer, up to the writer's close; empty after `limit_ms`.
std::string read_fifo(std::filesystem::path const& path, int limit_ms)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::string text;
    bool got_data = false;
    while (true) {
        pollfd ready { fd, POLLIN, 0 };
        if (::poll(&ready, 1, limit_ms) <= 0)
            break;
        char buffer[512];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            got_data = true;
        } else if (n == 0 && got_data) {
            break;
        }
    }
    ::close(fd);
    return text;
}

class OpenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkfifo(arguments.c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
        // Reports how many arguments it got and each on a line, then stays until released.
        std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$VORN_TEST_ARGUMENTS\"\nread line < \"$VORN_TEST_RELEASE\"\n";
        std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
        ::setenv("VORN_TEST_ARGUMENTS", arguments.c_str(), 1);
        ::setenv("VORN_TEST_RELEASE", release.c_str(), 1);
        ::setenv("BROWSER", browser.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("BROWSER"); }

    void release_browser()
    {
        int fd = ::open(release.c_str(), O_WRONLY);
        if (fd >= 0) {
            (void)::write(fd, "\n", 1);
            ::close(fd);
        }
    }

    TempDir dir;
    std::filesystem::path browser = dir.path() / "browser";
    std::filesystem::path arguments = dir.path() / "arguments";
    std::filesystem::path release = dir.path() / "release";
};

} // namespace

TEST_F(OpenerTest, TheUrlIsOneArgumentAndTheCallerDoesNotWait)
{
    auto opener = make_desktop_opener();
    std::string url = "https://example.com/a;%20$(touch%20pwned)%60id%60&b=|x";
    ASSERT_TRUE(opener->open_url(url).has_value());
    // open_url has returned while the browser is still running: it waits for our release below.
    EXPECT_EQ(read_fifo(arguments, 10'000), "1\n" + url + "\n");
    release_browser();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

TEST_F(OpenerTest, AProgramThatCannotStartIsAnOsError)
{
    ::setenv("BROWSER", (dir.path() / "no-such-browser").c_str(), 1);
    auto opened = make_desktop_opener()->open_url("https://example.com/");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, ErrorKind::os);
    EXPECT_FALSE(opened.error().message.empty());
}
