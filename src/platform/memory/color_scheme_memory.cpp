/*
 * Holds one colour scheme and one hook; set stores a new value and calls the hook only when the
 * value changed and a hook is present.
 */
#include "platform/memory/color_scheme_memory.h"

ColorScheme MemoryColorScheme::current() const
{
    return m_scheme;
}

void MemoryColorScheme::on_change(std::function<void(ColorScheme)> changed)
{
    m_changed = std::move(changed);
}

void MemoryColorScheme::set(ColorScheme scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    if (m_changed)
        m_changed(scheme);
}
