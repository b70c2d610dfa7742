// A replacement killed at any moment leaves the old program or the whole new one, never a torn file.
#include "os/update_install.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Program `n`: large enough that writing it takes a while, different in every version.
std::string program_version(std::uint64_t n)
{
    std::string text = "#!/bin/sh\n# version " + std::to_string(n) + "\n";
    text.append(512 * 1024 + (n % 5) * 8192, static_cast<char>('a' + n % 26));
    return text;
}

std::optional<std::uint64_t> version_of(std::string const& text)
{
    auto at = text.find("# version ");
    if (at == std::string::npos)
        return std::nullopt;
    auto n = std::stoull(text.substr(at + 10));
    if (text != program_version(n))
        return std::nullopt;
    return n;
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(ProgramReplacementCrash, KilledReplacementLeavesTheOldOrTheNewProgram)
{
    TempDir dir;
    auto program = dir.path() / "vorn-messenger";
    std::ofstream(program, std::ios::binary) << program_version(0);

    std::mt19937 random { std::random_device {}() };
    std::uint64_t next = 1;
    std::uint64_t previous = 0;
    constexpr int rounds = 150;
    for (int round = 0; round < rounds; ++round) {
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        std::uint64_t first = next;
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            for (std::uint64_t n = first;; ++n) {
                char started = 's';
                if (::write(progress[1], &started, 1) != 1)
                    ::_exit(2);
                auto replacement = ProgramReplacement::begin(program);
                if (!replacement)
                    ::_exit(3);
                // Written in pieces, as a download arrives.
                std::string bytes = program_version(n);
                for (std::size_t at = 0; at < bytes.size(); at += 16384) {
                    if (!replacement->write(std::string_view(bytes).substr(at, 16384)))
                        ::_exit(4);
                }
                if (!replacement->commit())
                    ::_exit(5);
            }
        }
        ::close(progress[1]);

        // Let the child start one to three replacements, then kill it somewhere inside the last one.
        int replacements = std::uniform_int_distribution<int>(1, 3)(random);
        char mark;
        for (int i = 0; i < replacements; ++i)
            ASSERT_EQ(::read(progress[0], &mark, 1), 1);
        auto spin = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random));
        auto until = std::chrono::steady_clock::now() + spin;
        while (std::chrono::steady_clock::now() < until) { }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the replacement failed on its own, status " << WEXITSTATUS(status);

        std::uint64_t started = replacements;
        while (::read(progress[0], &mark, 1) == 1)
            ++started;
        ::close(progress[0]);

        auto found = version_of(read_file(program));
        ASSERT_TRUE(found) << "round " << round << ": the program is not one that was written whole";
        std::uint64_t last_started = first + started - 1;
        std::uint64_t old = started >= 2 ? last_started - 1 : previous;
        ASSERT_TRUE(*found == old || *found == last_started)
            << "round " << round << ": found version " << *found << ", expected " << old << " or " << last_started;
        previous = *found;
        next = last_started + 1;

        // A killed replacement may leave its unfinished file; it is never the program's name.
        for (auto const& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path() != program)
                std::filesystem::remove(entry.path());
        }
    }
}

}
