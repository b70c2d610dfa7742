#pragma once

// A wake-up for one waiting coroutine that cannot be lost. The channels of Asio 1.81 refuse a send
// made while no one waits once a receive was cancelled (by a `||` race or a time-out), which lost
// body chunks; this keeps its own state under a lock instead.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <mutex>
#include <optional>

class WakeUp {
public:
    WakeUp() = default;
    WakeUp(WakeUp const&) = delete;
    WakeUp& operator=(WakeUp const&) = delete;

    // Wakes the waiting coroutine, or else the next wait at once; notices given before a wait count
    // as one. Safe from any thread.
    void notify();

    // Waits for a notice and takes it; answers false when the wait was cancelled, which leaves a
    // later notice for the next wait. One waiter at a time, and the WakeUp outlives its wait.
    boost::asio::awaitable<bool> wait();

private:
    // The suspended wait: its completion, the executor its coroutine runs on, and the slot through
    // which it can be cancelled.
    struct Waiter {
        std::move_only_function<void(boost::system::error_code)> handler;
        boost::asio::any_io_executor executor;
        boost::asio::cancellation_slot slot;
    };

    void start(Waiter waiter);
    void cancel();
    static void complete(Waiter waiter, boost::system::error_code error);

    std::mutex m_mutex;
    bool m_noticed = false;
    std::optional<Waiter> m_waiter;
};
