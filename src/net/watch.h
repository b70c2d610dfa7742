#pragma once

// A watch channel: one sender holds a value; receivers wait for it to change and then read the
// latest value. Setting the value it already has wakes nobody.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace watch_detail {

using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

template<typename T>
struct State {
    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool closed = false;
    std::vector<std::shared_ptr<Signal>> signals;
};

}

template<typename T>
class WatchReceiver;

template<typename T>
class WatchSender {
public:
    explicit WatchSender(T initial)
        : m_state(std::make_shared<watch_detail::State<T>>())
    {
        m_state->value = std::move(initial);
    }
    WatchSender(WatchSender const&) = delete;
    WatchSender& operator=(WatchSender const&) = delete;
    // Receivers waiting when the sender goes learn that no change will come.
    ~WatchSender()
    {
        std::vector<std::shared_ptr<watch_detail::Signal>> signals;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->closed = true;
            signals = m_state->signals;
        }
        for (auto& signal : signals)
            signal->try_send(boost::system::error_code {});
    }

    // Stores `value`; only a different value advances the version and wakes the receivers. Answers whether it changed.
    bool set(T value)
    {
        std::vector<std::shared_ptr<watch_detail::Signal>> signals;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->value == value)
                return false;
            m_state->value = std::move(value);
            ++m_state->version;
            signals = m_state->signals;
        }
        // A signal that is already full has a wake-up pending; one is enough.
        for (auto& signal : signals)
            signal->try_send(boost::system::error_code {});
        return true;
    }

    T get() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->value;
    }

    // A new receiver; the value at this moment counts as seen.
    WatchReceiver<T> subscribe() const { return WatchReceiver<T> { m_state }; }

private:
    std::shared_ptr<watch_detail::State<T>> m_state;
};

template<typename T>
class WatchReceiver {
public:
    WatchReceiver(WatchReceiver&&) noexcept = default;
    WatchReceiver& operator=(WatchReceiver&&) = delete;
    ~WatchReceiver() { unregister(); }

    // The current value, marked as seen.
    T borrow_and_update()
    {
        std::lock_guard lock(m_state->mutex);
        m_seen = m_state->version;
        return m_state->value;
    }

    // Whether the value changed since it was last seen.
    bool has_changed() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->version != m_seen;
    }

    // Waits until the value changes from the one last seen (at once if it already has); answers false
    // when the sender is gone or the wait was cancelled. Does not mark the value seen.
    boost::asio::awaitable<bool> changed()
    {
        // One co_return after the loop: GCC 12 miscompiles a co_return that leaves an endless loop.
        auto executor = co_await boost::asio::this_coro::executor;
        bool result = false;
        for (;;) {
            std::shared_ptr<watch_detail::Signal> signal;
            {
                std::lock_guard lock(m_state->mutex);
                if (m_state->version != m_seen) {
                    result = true;
                    break;
                }
                if (m_state->closed)
                    break;
                if (!m_signal) {
                    m_signal = std::make_shared<watch_detail::Signal>(executor, 1);
                    m_state->signals.push_back(m_signal);
                }
                signal = m_signal;
            }
            auto [error] = co_await signal->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (error)
                break;
        }
        co_return result;
    }

private:
    friend class WatchSender<T>;
    explicit WatchReceiver(std::shared_ptr<watch_detail::State<T>> state)
        : m_state(std::move(state))
    {
        std::lock_guard lock(m_state->mutex);
        m_seen = m_state->version;
    }

    void unregister()
    {
        if (!m_state || !m_signal)
            return;
        std::lock_guard lock(m_state->mutex);
        std::erase(m_state->signals, m_signal);
    }

    std::shared_ptr<watch_detail::State<T>> m_state;
    std::shared_ptr<watch_detail::Signal> m_signal;
    std::uint64_t m_seen = 0;
};
