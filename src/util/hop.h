#pragma once

#include "util/runtime.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <memory>
#include <type_traits>

// Hands a function to another thread (in the program, the main thread, which owns the windows).
using ThreadHop = std::function<void(std::function<void()>)>;

namespace hop_detail {
template<typename R> struct completion { using type = void(R); };
template<> struct completion<void> { using type = void(); };
}

// Runs `work` through `hop` and resumes the awaiting coroutine on its own executor with the result.
// `work` is moved to the other thread and must capture values, not the coroutine's locals. Pass it
// as a named object: a temporary lambda inside a co_await expression is not safe with GCC 12.
template<typename F>
auto run_through(ThreadHop hop, F work)
{
    using R = std::invoke_result_t<F&>;
    using Signature = typename hop_detail::completion<R>::type;
    auto initiate = [hop = std::move(hop), work = std::move(work)](auto handler) mutable {
        // The hop takes copyable functions; the coroutine's handler is move-only.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        hop([shared, work = std::move(work)]() mutable {
            auto executor = asio::get_associated_executor(*shared);
            if constexpr (std::is_void_v<R>) {
                work();
                asio::post(executor, [shared] { std::move (*shared)(); });
            } else {
                asio::post(executor, [shared, result = work()]() mutable { std::move (*shared)(std::move(result)); });
            }
        });
    };
    return asio::async_initiate<decltype(asio::use_awaitable), Signature>(std::move(initiate), asio::use_awaitable);
}
