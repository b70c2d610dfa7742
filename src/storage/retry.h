#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

class LocalStore;

namespace limits {
// The first wait before the store tries again a write the disk refused, and the longest it grows to.
constexpr std::chrono::milliseconds unwritten_retry_first { 2000 };
constexpr std::chrono::milliseconds unwritten_retry_max { 60000 };
}

// Tries again, after a growing wait, what the disk refused while no page writes: the page that could
// not write may be gone, and what it wrote is then written as soon as the disk takes it. Everything
// runs on `executor`, the one the store's commands run on, so a retry never meets a command.
class UnwrittenRetry : public std::enable_shared_from_this<UnwrittenRetry> {
public:
    static std::shared_ptr<UnwrittenRetry> create(boost::asio::any_io_executor executor, std::shared_ptr<LocalStore> store,
        std::chrono::milliseconds first = limits::unwritten_retry_first, std::chrono::milliseconds max = limits::unwritten_retry_max);

    // Called on the executor after each of the store's commands: arms the next try when something is
    // left unwritten and none is armed; once nothing is, the wait starts again from the first.
    void after_command();

private:
    UnwrittenRetry(boost::asio::any_io_executor executor, std::shared_ptr<LocalStore> store, std::chrono::milliseconds first, std::chrono::milliseconds max);
    void arm();

    boost::asio::steady_timer m_timer;
    std::shared_ptr<LocalStore> m_store;
    std::chrono::milliseconds m_first;
    std::chrono::milliseconds m_max;
    std::chrono::milliseconds m_delay;
    bool m_armed = false;
};
