#include "kill_at_random.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One round, starting at version `next`; moves `next` past the versions the child started and
// `previous` to the version found.
void one_round(KilledWriter const& writer, int round, std::mt19937& random, std::chrono::microseconds longest_wait,
    std::uint64_t& next, std::uint64_t& previous)
{
    SCOPED_TRACE("round " + std::to_string(round));
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    std::uint64_t const first = next;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(progress[0]);
        auto write = writer.make_writer();
        for (std::uint64_t n = first;; ++n) {
            char started = 's';
            if (::write(progress[1], &started, 1) != 1)
                ::_exit(2);
            if (!write(n))
                ::_exit(3);
        }
    }
    ::close(progress[1]);

    // Let the child start one to three writes, then kill it somewhere inside the last one.
    int const writes = std::uniform_int_distribution<int>(1, 3)(random);
    char mark;
    for (int i = 0; i < writes; ++i)
        ASSERT_EQ(::read(progress[0], &mark, 1), 1);
    auto spin = std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, longest_wait.count())(random));
    auto until = std::chrono::steady_clock::now() + spin;
    while (std::chrono::steady_clock::now() < until) { }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own, status " << WEXITSTATUS(status);

    // Writes started by the child: `first` .. `first + started - 1`; only the last may be unfinished.
    std::uint64_t started = std::uint64_t(writes);
    while (::read(progress[0], &mark, 1) == 1)
        ++started;
    ::close(progress[0]);

    auto found = writer.stored_version();
    ASSERT_TRUE(found) << found.error();
    // Old: the last write that finished (in this round, or the state found after the last round).
    // New: the write that was running when the kill came.
    std::uint64_t const last_started = first + started - 1;
    std::uint64_t const old = started >= 2 ? last_started - 1 : previous;
    ASSERT_TRUE(*found == old || *found == last_started)
        << "found version " << *found << ", expected " << old << " or " << last_started;
    previous = *found;
    next = last_started + 1;
    if (writer.tidy)
        writer.tidy();
}

} // namespace

void kill_writer_at_random_moments(KilledWriter const& writer, int rounds, std::chrono::microseconds longest_wait)
{
    std::mt19937 random { std::random_device {}() };
    std::uint64_t next = 1;
    std::uint64_t previous = 0;
    for (int round = 0; round < rounds; ++round) {
        one_round(writer, round, random, longest_wait, next, previous);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}
