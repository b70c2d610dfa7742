#include "platform/memory/opener_memory.h"

Result<void> MemoryOpener::open_url(std::string const& url)
{
    std::lock_guard lock(m_mutex);
    if (m_failure)
        return std::unexpected(AppError::os_error(*m_failure));
    m_opened.push_back(url);
    return {};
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
