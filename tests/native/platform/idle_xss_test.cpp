// The display idle clock on off-screen X servers of the tests' own: real pointer input through the
// XTEST extension, and private X servers, one that no one touches and one that goes away under the clock.

#include "platform/idle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Starts `args` as a program found on PATH, through no shell, with this process's environment and
// DISPLAY set to `display` when one is given; -1 when it cannot be started.
pid_t spawn(std::vector<std::string> args, posix_spawn_file_actions_t const* actions = nullptr, std::optional<std::string> display = {})
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        if (!display || std::string_view(*variable).substr(0, 8) != "DISPLAY=")
            variables.emplace_back(*variable);
    }
    if (display)
        variables.push_back("DISPLAY=" + *display);
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

// The exit status of the process, once it has ended.
int wait_for_exit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One input event: a key press would be two (down and up), and the server may take the second in
// only after the clock has seen the first, resetting the idle time again while it is meant to grow.
void move_pointer(std::string const& display, int dx)
{
    pid_t pid = spawn({ "xdotool", "mousemove_relative", "--", std::to_string(dx), "0" }, nullptr, display);
    ASSERT_GT(pid, 0) << "xdotool could not be started";
    ASSERT_EQ(wait_for_exit(pid), 0);
}

// Asks `clock` until `done` holds for its answer, keeping every answer; false when it still does not
// after a generous while.
bool poll_until(IdleClock& clock, std::function<bool(double)> const& done, std::vector<double>& answers)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        answers.push_back(clock.seconds_since_input());
        if (done(answers.back()))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class DisplayIdleClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char const* display = std::getenv("DISPLAY");
        ASSERT_TRUE(display && *display) << "the test runs on an X display";
    }
};

// The display the clock opened, started here so that it can be ended under the clock.
class PrivateXServer {
public:
    PrivateXServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        m_pid = spawn({ "Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", "320x240x24" }, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // Xvfb writes its display number once it takes connections, or closes the pipe when it fails.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (m_pid > 0 && !number.empty())
            m_display = ":" + number;
    }
    ~PrivateXServer() { stop(); }

    std::optional<std::string> const& display() const { return m_display; }
    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        wait_for_exit(m_pid);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    std::optional<std::string> m_display;
};

// The clock's first answer, which opens its connection: to `server`'s display.
double first_answer_on(PrivateXServer const& server, IdleClock& clock)
{
    std::string const ours = std::getenv("DISPLAY");
    setenv("DISPLAY", server.display()->c_str(), 1);
    double answer = clock.seconds_since_input();
    setenv("DISPLAY", ours.c_str(), 1);
    // A server that has just started reads an idle time of 0 within its first millisecond: the first
    // answer counts once the display's clock has moved, over the connection the first call opened.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (answer == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        answer = clock.seconds_since_input();
    }
    return answer;
}

TEST_F(DisplayIdleClockTest, InputResetsTheIdleTimeWhichThenGrowsInFractionsOfASecond)
{
    // A display of the test's own: the tests beside it on the shared display move its pointer and
    // type into it, which would reset the idle time this test waits to see grow.
    PrivateXServer server;
    ASSERT_TRUE(server.display()) << "Xvfb could not be started";
    auto clock = make_display_idle_clock();
    first_answer_on(server, *clock);
    std::vector<double> answers;

    move_pointer(*server.display(), 1);
    ASSERT_TRUE(poll_until(*clock, [](double s) { return s < 1.0; }, answers)) << "the pointer motion is never seen";

    answers.clear();
    ASSERT_TRUE(poll_until(*clock, [](double s) { return s >= 1.0; }, answers)) << "the idle time does not grow";
    bool fractions = false;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_GE(answers[i], answers[i - 1]);
        }
        if (answers[i] > 0 && answers[i] < 1.0)
            fractions = true;
    }
    EXPECT_TRUE(fractions) << "no answer between 0 and 1 s";

    // The clock asks the display every time rather than keeping an answer.
    move_pointer(*server.display(), -1);
    answers.clear();
    EXPECT_TRUE(poll_until(*clock, [](double s) { return s < 1.0; }, answers)) << "the second motion is never seen";
}

// The descriptors this process has open.
std::size_t open_descriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST_F(DisplayIdleClockTest, ConcurrentCallsShareOneConnectionAndReadTheDisplaysClock)
{
    // A display of the test's own, which no one touches: its idle time only grows, from its start.
    PrivateXServer server;
    ASSERT_TRUE(server.display()) << "Xvfb could not be started";
    auto clock = make_display_idle_clock();
    std::size_t const unopened = open_descriptors();
    double const before = first_answer_on(server, *clock);
    ASSERT_GT(before, 0) << "the idle time of a display no one has touched";
    EXPECT_EQ(open_descriptors(), unopened + 1) << "the clock opens one connection";

    std::vector<std::thread> threads;
    std::vector<std::vector<double>> answers(4);
    for (auto& mine : answers)
        threads.emplace_back([&clock, &mine] {
            for (int i = 0; i < 50; ++i) {
                mine.push_back(clock->seconds_since_input());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (auto& thread : threads)
        thread.join();
    double const after = clock->seconds_since_input();

    EXPECT_EQ(open_descriptors(), unopened + 1) << "every call goes over the one connection";
    EXPECT_GT(after, before) << "the idle time grows while no one touches the display";
    for (std::size_t t = 0; t < answers.size(); ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        for (std::size_t i = 0; i < answers[t].size(); ++i) {
            SCOPED_TRACE(i);
            // Each answer is the display's clock at the time of the call: between the readings
            // taken before and after, and never behind the thread's previous one.
            EXPECT_GE(answers[t][i], before);
            EXPECT_LE(answers[t][i], after);
            if (i > 0) {
                EXPECT_GE(answers[t][i], answers[t][i - 1]);
            }
        }
    }
}

TEST_F(DisplayIdleClockTest, ALostDisplayStopsTheClockRatherThanTheProgram)
{
    PrivateXServer server;
    ASSERT_TRUE(server.display()) << "Xvfb could not be started";
    auto clock = make_display_idle_clock();
    double const before = first_answer_on(server, *clock);
    EXPECT_GT(before, 0);

    server.stop();
    EXPECT_EQ(clock->seconds_since_input(), 0);
    EXPECT_EQ(clock->seconds_since_input(), 0);
}

}
