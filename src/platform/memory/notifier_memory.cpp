/*
 * Records each notification under a mutex; shown returns a copy, so callers read it without
 * holding the lock.
 */
#include "platform/memory/notifier_memory.h"

void MemoryNotifier::show(std::string const& title, std::string const& body)
{
    std::lock_guard lock(m_mutex);
    m_shown.push_back({ title, body });
}

std::vector<MemoryNotifier::Shown> MemoryNotifier::shown() const
{
    std::lock_guard lock(m_mutex);
    return m_shown;
}
