#include "util/wake_up.h"

#include "util/verify.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

void WakeUp::notify()
{
    std::optional<Waiter> waiter;
    {
        std::lock_guard lock(m_mutex);
        if (!m_waiter) {
            m_noticed = true;
            return;
        }
        waiter = std::exchange(m_waiter, std::nullopt);
    }
    complete(std::move(*waiter), {});
}

asio::awaitable<bool> WakeUp::wait()
{
    // The initiation holds nothing but `this`: GCC 12 destroys non-trivial temporaries of a co_await
    // expression twice, so the executor is taken from the handler instead of being captured.
    auto initiation = [this](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        start(Waiter { std::move(handler), std::move(executor), slot });
    };
    // A wait whose coroutine is already cancelled ends at once (starting one would throw).
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        co_return false;
    auto token = asio::as_tuple(asio::use_awaitable);
    auto [error] = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(initiation, token);
    co_return !error;
}

void WakeUp::start(Waiter waiter)
{
    std::unique_lock lock(m_mutex);
    VERIFY(!m_waiter);
    if (std::exchange(m_noticed, false)) {
        lock.unlock();
        complete(std::move(waiter), {});
        return;
    }
    if (waiter.slot.is_connected()) {
        waiter.slot.assign([this](asio::cancellation_type type) {
            if (type != asio::cancellation_type::none)
                cancel();
        });
    }
    m_waiter.emplace(std::move(waiter));
}

void WakeUp::cancel()
{
    std::optional<Waiter> waiter;
    {
        std::lock_guard lock(m_mutex);
        // A notice may have taken the waiter first: then the wait ends with it, not cancelled.
        if (!m_waiter)
            return;
        waiter = std::exchange(m_waiter, std::nullopt);
    }
    complete(std::move(*waiter), asio::error::operation_aborted);
}

void WakeUp::complete(Waiter waiter, boost::system::error_code error)
{
    // Never inside the caller: `notify` runs on other threads, and `start` inside the initiation.
    auto executor = waiter.executor;
    asio::post(executor, [waiter = std::move(waiter), error]() mutable {
        if (waiter.slot.is_connected())
            waiter.slot.clear();
        waiter.handler(error);
    });
}
