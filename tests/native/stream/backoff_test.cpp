/*
 * Tests RetryBackoff::after_failure, which takes the start and end of a failed attempt and returns
 * the wait before the next one. Quick failures double the delay from 2 s up to a cap of 60 s. An
 * attempt lasting more than 30 s resets the delay, so that failure returns 2 s again. current()
 * gives the delay the following quick failure would return.
 */
#include "net/backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace std::chrono_literals;
using Clock = RetryBackoff::Clock;

TEST(BackoffTest, QuickFailuresDoubleUpToSixty)
{
    RetryBackoff backoff;
    auto start = Clock::time_point {} + 1h;
    std::vector<Clock::duration> waits;
    for (int i = 0; i < 9; ++i)
        waits.push_back(backoff.after_failure(start, start + 1s));
    // Doubling 2, 4, 8, 16, 32 would give 64 next, but the cap holds the sixth and later failures
    // at 60.
    std::vector<Clock::duration> const expected = { 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s, 60s };
    EXPECT_EQ(waits, expected);
}

TEST(BackoffTest, LongAttemptStartsOver)
{
    struct Row {
        char const* name;
        int quick_failures_before; // failures that each lasted 1 s
        Clock::duration attempt_length;
        Clock::duration expected_wait;
        Clock::duration expected_next;
    };
    // Worked rows: after 3 quick failures the delay is 16 s, so a 29 s attempt returns 16 s and
    // leaves 32 s. Exactly 30 s still counts as quick, so only a length strictly above 30 s resets
    // to 2 s, with 4 s next.
    Row const rows[] = {
        { "31 s after 60 s waits", 7, 31s, 2s, 4s },
        { "30 s exactly is still short", 7, 30s, 60s, 60s },
        { "a hair over 30 s resets", 3, 30s + 1ms, 2s, 4s },
        { "29 s keeps the current delay", 3, 29s, 16s, 32s },
        { "a long first attempt", 0, 10min, 2s, 4s },
        { "zero-length attempt", 2, 0s, 8s, 16s },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        RetryBackoff backoff;
        auto start = Clock::time_point {} + 1h;
        for (int i = 0; i < row.quick_failures_before; ++i)
            backoff.after_failure(start, start + 1s);
        EXPECT_EQ(backoff.after_failure(start, start + row.attempt_length), row.expected_wait);
        EXPECT_EQ(backoff.current(), row.expected_next);
    }
}

TEST(BackoffTest, ResetThenGrowsAgain)
{
    RetryBackoff backoff;
    auto start = Clock::time_point {} + 1h;
    for (int i = 0; i < 6; ++i)
        backoff.after_failure(start, start + 1s);
    // After six quick failures the delay sits at the 60 s cap. A 45 s attempt resets it, and
    // doubling resumes from 2 s.
    EXPECT_EQ(backoff.after_failure(start, start + 45s), 2s);
    EXPECT_EQ(backoff.after_failure(start, start + 1s), 4s);
    EXPECT_EQ(backoff.after_failure(start, start + 1s), 8s);
}
