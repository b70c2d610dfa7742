/*
 * Tries again, on a timer, to write what the store still holds unwritten, waiting longer after
 * each try up to a cap. `after_command` checks the store and arms the timer only when nothing is
 * armed yet. The timer's handler clears the armed flag, tries the writes, then goes through
 * `after_command` again, so a write that still fails re-arms with the longer wait. Once nothing is
 * left, the wait resets to the first.
 */
#include "storage/retry.h"

#include "storage/store.h"

#include <algorithm>

std::shared_ptr<UnwrittenRetry> UnwrittenRetry::create(boost::asio::any_io_executor executor, std::shared_ptr<LocalStore> store, std::chrono::milliseconds first, std::chrono::milliseconds max)
{
    return std::shared_ptr<UnwrittenRetry>(new UnwrittenRetry(std::move(executor), std::move(store), first, max));
}

UnwrittenRetry::UnwrittenRetry(boost::asio::any_io_executor executor, std::shared_ptr<LocalStore> store, std::chrono::milliseconds first, std::chrono::milliseconds max)
    : m_timer(std::move(executor))
    , m_store(std::move(store))
    , m_first(first)
    , m_max(max)
    , m_delay(first)
{
}

void UnwrittenRetry::after_command()
{
    if (!has_unwritten(*m_store)) {
        m_delay = m_first;
        return;
    }
    if (!m_armed)
        arm();
}

void UnwrittenRetry::arm()
{
    m_armed = true;
    m_timer.expires_after(m_delay);
    // The wait just set is kept and the next one doubles; with 2000 and 60000 ms the tries come
    // after 2, 4, 8, 16, 32, then 60 s each.
    m_delay = std::min(m_delay * 2, m_max);
    // The timer holds only a weak hold: the retry ends with the app, whatever it is waiting for.
    m_timer.async_wait([weak = weak_from_this()](boost::system::error_code error) {
        auto self = weak.lock();
        if (!self || error)
            return;
        self->m_armed = false;
        (void)write_unwritten(*self->m_store);
        self->after_command();
    });
}
