/*
 * Records the URL or builds the failure under the mutex, then calls done after the lock is
 * released, so the callback may call this opener again.
 */
#include "platform/memory/opener_memory.h"

void MemoryOpener::open_url(std::string const& url, Done done)
{
    Result<void> outcome;
    {
        std::lock_guard lock(m_mutex);
        if (m_failure)
            outcome = std::unexpected(AppError::os_error(*m_failure));
        else
            m_opened.push_back(url);
    }
    done(std::move(outcome));
}

std::vector<std::string> MemoryOpener::opened() const
{
    std::lock_guard lock(m_mutex);
    return m_opened;
}

void MemoryOpener::fail_with(std::optional<std::string> text)
{
    std::lock_guard lock(m_mutex);
    m_failure = std::move(text);
}
