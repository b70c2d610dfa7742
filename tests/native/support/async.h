#pragma once

#include "util/runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

// Runs `task` on the run time's workers and waits for its result on the calling (test) thread.
template<typename T>
T run_task(Runtime& runtime, asio::awaitable<T> task)
{
    return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}
