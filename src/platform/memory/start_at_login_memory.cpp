/*
 * Keeps the start-at-login switch as a flag guarded by a mutex; while `fail_with` holds a text,
 * each call returns it as an `os` error and leaves the flag unchanged.
 */
#include "platform/memory/start_at_login_memory.h"

MemoryStartAtLogin::MemoryStartAtLogin(bool enabled)
    : m_enabled(enabled)
{
}

Result<bool> MemoryStartAtLogin::is_enabled()
{
    std::lock_guard lock(m_mutex);
    if (m_failure)
        return std::unexpected(AppError::os_error(*m_failure));
    return m_enabled;
}

Result<void> MemoryStartAtLogin::enable()
{
    std::lock_guard lock(m_mutex);
    // A failure is checked before the flag is set, so a failing `enable` leaves the earlier state
    // in place.
    if (m_failure)
        return std::unexpected(AppError::os_error(*m_failure));
    m_enabled = true;
    return {};
}

Result<void> MemoryStartAtLogin::disable()
{
    std::lock_guard lock(m_mutex);
    if (m_failure)
        return std::unexpected(AppError::os_error(*m_failure));
    m_enabled = false;
    return {};
}

void MemoryStartAtLogin::fail_with(std::optional<std::string> text)
{
    std::lock_guard lock(m_mutex);
    m_failure = std::move(text);
}
