#pragma once

#include "error.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace asio = boost::asio;

// The asynchronous run time: one io_context served by a few worker threads.
class Runtime {
public:
    explicit Runtime(unsigned threads = 4);
    ~Runtime();
    Runtime(Runtime const&) = delete;
    Runtime& operator=(Runtime const&) = delete;

    asio::io_context& context() { return m_context; }
    asio::io_context::executor_type executor() { return m_context.get_executor(); }

    // Stops the workers and waits for them; pending work is dropped.
    void stop();

private:
    asio::io_context m_context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    std::vector<std::thread> m_threads;
};

// Runs `task` on a strand of its own over `executor`, so that its parts (the two sides of a `||` race
// among them) never run at the same time on two worker threads. An exception escaping the task is a
// bug: it is reported by name and aborts.
template<typename Executor, typename T>
void spawn_task(Executor const& executor, std::string name, asio::awaitable<T> task)
{
    asio::co_spawn(asio::make_strand(executor), std::move(task), [name = std::move(name)](std::exception_ptr error, auto&&...) {
        if (!error)
            return;
        try {
            std::rethrow_exception(error);
        } catch (std::exception const& e) {
            std::fprintf(stderr, "task %s threw: %s\n", name.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "task %s threw\n", name.c_str());
        }
        std::abort();
    });
}

// Answers the operation's result, or `on_timeout` when `limit` passes first; the loser is cancelled.
template<typename T>
asio::awaitable<Result<T>> within(std::chrono::steady_clock::duration limit, AppError on_timeout, asio::awaitable<Result<T>> op)
{
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer { co_await asio::this_coro::executor, limit };
    auto first = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
    if (first.index() == 1)
        co_return std::unexpected(std::move(on_timeout));
    co_return std::get<0>(std::move(first));
}
