// `scripts/run-dev` with a stand-in for the app: whatever way the run ends, the development service
// and the app it started end with it, and a port that is already taken is refused before anything starts.

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A socket listening on 127.0.0.1 at a port the system picked.
class Listener {
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 4) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no listening socket: " << std::strerror(errno);
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { close(); }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

bool running(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

std::string read_file(std::filesystem::path const& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits (a bounded while) for `check`, polling.
template<typename Check>
bool wait_until(std::chrono::milliseconds limit, Check check)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

struct RunDevTest : ::testing::Test {
    TempDir dir;
    std::filesystem::path log = dir.path() / "run-dev.log";
    std::filesystem::path app_pid_file = dir.path() / "app.pid";
    pid_t run_dev = -1;

    // A build folder whose program records its id and the service origin it was given, then
    // exits at once or waits to be ended.
    void make_build(bool app_waits)
    {
        auto program = dir.path() / "build" / "src" / "vorn-messenger";
        std::filesystem::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\n"
                               << "echo \"$VORN_DEV_SERVICE_ORIGIN\" > '" << (dir.path() / "origin").string() << "'\n"
                               << "echo $$ > '" << app_pid_file.string() << "'\n"
                               << (app_waits ? "exec sleep 120\n" : "exit 0\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }

    // `extra` is one more NAME=value for run-dev's environment, when not empty.
    void start(int port, std::string extra = {})
    {
        std::string script = VORN_SOURCE_DIR "/scripts/run-dev";
        std::string build = (dir.path() / "build").string();
        std::string port_setting = "VORN_DEV_PORT=" + std::to_string(port);
        // The service keeps its state in the test's folder, not in the checkout's devservice/state.json.
        std::string state_setting = "VORN_DEV_STATE=" + (dir.path() / "state.json").string();
        std::vector<char*> environment;
        for (char** item = environ; *item; ++item) {
            // A start file of the test's own bash would run inside the script; a FRESH of the
            // caller's (make test FRESH=1) is not the test's.
            std::string_view setting(*item);
            if (setting.starts_with("VORN_DEV_") || setting.starts_with("BASH_ENV=") || setting.starts_with("FRESH="))
                continue;
            environment.push_back(*item);
        }
        environment.push_back(port_setting.data());
        environment.push_back(state_setting.data());
        if (!extra.empty())
            environment.push_back(extra.data());
        environment.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        char* argv[] = { script.data(), build.data(), nullptr };
        int error = posix_spawn(&run_dev, script.c_str(), &actions, nullptr, argv, environment.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(error, 0) << std::strerror(error);
    }

    // Waits (a bounded while) for run-dev to end; its exit status, or none when it did not end.
    std::optional<int> finish(std::chrono::milliseconds limit)
    {
        int status = 0;
        bool ended = wait_until(limit, [&] { return ::waitpid(run_dev, &status, WNOHANG) == run_dev; });
        if (!ended)
            return std::nullopt;
        run_dev = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::optional<pid_t> service_pid()
    {
        std::smatch match;
        std::string text = read_file(log);
        if (!std::regex_search(text, match, std::regex("development service started \\(pid ([0-9]+)\\)")))
            return std::nullopt;
        return static_cast<pid_t>(std::stoi(match[1]));
    }

    void TearDown() override
    {
        // A run that went wrong is ended here: this test's own run-dev, by its id.
        if (run_dev > 0) {
            ::kill(run_dev, SIGKILL);
            ::waitpid(run_dev, nullptr, 0);
        }
    }
};

TEST_F(RunDevTest, TheServiceEndsWithTheRunHoweverItEnds)
{
    struct Row {
        char const* name;
        bool app_waits;
        int signal; // sent to run-dev once the app runs; 0: the app exits by itself
        int status;
    };
    Row const rows[] = {
        { "the app quits", false, 0, 0 },
        { "run-dev is terminated", true, SIGTERM, 143 },
        { "run-dev is interrupted", true, SIGINT, 130 },
        { "the terminal hangs up", true, SIGHUP, 129 },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(app_pid_file);
        std::filesystem::remove(log);
        int port = Listener().port();
        make_build(row.app_waits);
        start(port);
        ASSERT_TRUE(wait_until(60s, [&] { return std::filesystem::exists(app_pid_file) && !read_file(app_pid_file).empty(); }))
            << "the app within 60 s:\n" << read_file(log);
        auto service = service_pid();
        ASSERT_TRUE(service) << read_file(log);
        pid_t app = static_cast<pid_t>(std::stoi(read_file(app_pid_file)));
        EXPECT_EQ(read_file(dir.path() / "origin"), "https://localhost:" + std::to_string(port) + "\n")
            << "the app talks to the service this run started";
        if (row.signal)
            ::kill(run_dev, row.signal);
        auto status = finish(30s);
        ASSERT_TRUE(status) << "run-dev within 30 s:\n" << read_file(log);
        EXPECT_EQ(*status, row.status) << read_file(log);
        EXPECT_FALSE(running(*service)) << "the service's process " << *service << " outlived the run";
        EXPECT_FALSE(running(app)) << "the app's process " << app << " outlived the run";
    }
}

// A signal that comes after a process has started but before the script has noted its id: bash
// runs a start file (BASH_ENV) before the script, and a debug trap there signals the script just
// before the line that notes the id, so the trap ends the run exactly inside that window.
TEST_F(RunDevTest, ASignalBeforeAStartedProcessIsNotedEndsItToo)
{
    struct Row {
        char const* name;
        char const* line; // the script's line that notes the id
        int signal;
        int status;
    };
    Row const rows[] = {
        { "the terminal hangs up as the app starts", "app_pid=$!", SIGHUP, 129 },
        { "run-dev is terminated as the service starts", "service_pid=$!", SIGTERM, 143 },
    };
    auto started_file = dir.path() / "started.pid";
    auto hook = dir.path() / "pause.bash";
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(app_pid_file);
        std::filesystem::remove(started_file);
        std::filesystem::remove(log);
        std::ofstream(hook) << "test_pause_line='" << row.line << "'\n"
                            << "trap '[[ $BASH_COMMAND == \"$test_pause_line\" ]] && { echo \"$!\" > \"" << started_file.string()
                            << "\"; kill -" << row.signal << " $$; }' DEBUG\n";
        make_build(true);
        start(Listener().port(), "BASH_ENV=" + hook.string());
        auto status = finish(60s);
        ASSERT_TRUE(status) << "run-dev within 60 s:\n" << read_file(log);
        EXPECT_EQ(*status, row.status) << read_file(log);
        std::string started = read_file(started_file);
        ASSERT_FALSE(started.empty()) << "run-dev has no line " << row.line << " any more:\n" << read_file(log);
        pid_t pid = static_cast<pid_t>(std::stoi(started));
        EXPECT_FALSE(running(pid)) << "the process " << pid << " started just before the signal outlived the run";
        if (running(pid))
            ::kill(pid, SIGKILL); // the test's own leftover, by its id
        if (auto service = service_pid()) {
            EXPECT_FALSE(running(*service)) << "the service's process " << *service << " outlived the run";
        }
        if (std::filesystem::exists(app_pid_file) && !read_file(app_pid_file).empty()) {
            pid_t app = static_cast<pid_t>(std::stoi(read_file(app_pid_file)));
            EXPECT_FALSE(running(app)) << "the app's process " << app << " outlived the run";
        }
    }
}

TEST_F(RunDevTest, APortInUseIsRefusedBeforeAnythingStarts)
{
    Listener taken;
    make_build(false);
    start(taken.port());
    auto status = finish(30s);
    ASSERT_TRUE(status) << "run-dev within 30 s:\n" << read_file(log);
    EXPECT_EQ(*status, 1);
    EXPECT_NE(read_file(log).find("port " + std::to_string(taken.port()) + " is already in use"), std::string::npos) << read_file(log);
    EXPECT_FALSE(service_pid()) << read_file(log);
    EXPECT_FALSE(std::filesystem::exists(app_pid_file)) << "the app was not started";
}

}
