#pragma once

#include <chrono>

namespace limits {
// The first wait before the event stream connects again after a failure.
inline constexpr std::chrono::steady_clock::duration stream_retry_first = std::chrono::seconds(2);
// The longest wait between two attempts.
inline constexpr std::chrono::steady_clock::duration stream_retry_longest = std::chrono::seconds(60);
// An attempt that began longer ago than this was a working connection: the waits start over.
inline constexpr std::chrono::steady_clock::duration stream_retry_reset_after = std::chrono::seconds(30);
}

// The reconnect schedule of the event stream: 2, 4, 8, 16, 32, then 60 s between quick
// failures, back to 2 s after an attempt that had lasted more than 30 s.
class RetryBackoff {
public:
    using Clock = std::chrono::steady_clock;

    // The schedule's three values; tests pass shorter ones.
    struct Schedule {
        Clock::duration first = limits::stream_retry_first;
        Clock::duration longest = limits::stream_retry_longest;
        Clock::duration reset_after = limits::stream_retry_reset_after;
    };

    RetryBackoff() = default;
    explicit RetryBackoff(Schedule schedule)
        : m_schedule(schedule)
        , m_delay(schedule.first)
    {
    }

    // Answers how long to wait after the attempt begun at `attempt_start` failed at `now`,
    // and doubles the following wait (up to the longest).
    Clock::duration after_failure(Clock::time_point attempt_start, Clock::time_point now);

    // The wait that the next failure answers, unless its attempt had lasted long.
    Clock::duration current() const { return m_delay; }

private:
    Schedule m_schedule;
    Clock::duration m_delay = limits::stream_retry_first;
};
