#include "shell/page_process_deaths.h"

PageProcessDeaths::PageProcessDeaths(Clock now, unsigned limit, std::chrono::steady_clock::duration window)
    : m_now(std::move(now))
    , m_limit(limit == 0 ? 1 : limit)
    , m_window(window)
{
}

PageProcessDeaths::Next PageProcessDeaths::died()
{
    if (m_given_up)
        return Next::give_up;
    auto const now = m_now();
    m_recent.push_back(now);
    // Only the deaths of the last `window` count; one exactly `window` ago is out of it.
    while (!m_recent.empty() && now - m_recent.front() >= m_window)
        m_recent.pop_front();
    m_given_up = m_recent.size() >= m_limit;
    return m_given_up ? Next::give_up : Next::reload;
}
