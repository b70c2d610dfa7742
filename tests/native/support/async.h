#pragma once

#include <boost/asio/strand.hpp>

#include "util/runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <source_location>

// How long a test waits for a task before it gives up on the whole run.
inline constexpr std::chrono::seconds task_deadline { 30 };

// Runs `task` on the run time's workers and waits for its result on the calling (test) thread. A task
// that has not finished by `deadline` ends the test program with a message naming the caller: it may
// still use the test's objects, so the test cannot go on.
template<typename T>
T run_task(Runtime& runtime, asio::awaitable<T> task, std::chrono::seconds deadline = task_deadline,
    std::source_location where = std::source_location::current())
{
    // On a strand, as the program runs its tasks: the two sides of a `||` race never run at once.
    auto result = asio::co_spawn(asio::make_strand(runtime.executor()), std::move(task), asio::use_future);
    if (result.wait_for(deadline) != std::future_status::ready) {
        std::fprintf(stderr, "%s:%u: the task run here did not finish within %llds\n", where.file_name(), unsigned(where.line()),
            static_cast<long long>(deadline.count()));
        std::fflush(stderr);
        std::abort();
    }
    return result.get();
}
