/*
 * Keeps the idle time in an atomic, so a test may set it from another thread.
 */
#include "platform/memory/idle_memory.h"

double MemoryIdleClock::seconds_since_input()
{
    return m_seconds.load();
}

void MemoryIdleClock::set_seconds(double seconds)
{
    m_seconds.store(seconds);
}
