#include "net/backoff.h"

#include <algorithm>

RetryBackoff::Clock::duration RetryBackoff::after_failure(Clock::time_point attempt_start, Clock::time_point now)
{
    // Exactly 30 s is still a short attempt.
    if (now - attempt_start > m_schedule.reset_after)
        m_delay = m_schedule.first;
    auto wait = m_delay;
    // The next wait doubles however this one ends, even when a sign-in cuts it short.
    m_delay = std::min(m_delay * 2, m_schedule.longest);
    return wait;
}
