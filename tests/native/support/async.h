#pragma once

#include <boost/asio/strand.hpp>

#include "util/runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

// Runs `task` on the run time's workers and waits for its result on the calling (test) thread.
template<typename T>
T run_task(Runtime& runtime, asio::awaitable<T> task)
{
    // On a strand, as the program runs its tasks: the two sides of a `||` race never run at once.
    return asio::co_spawn(asio::make_strand(runtime.executor()), std::move(task), asio::use_future).get();
}
