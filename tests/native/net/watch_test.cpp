/*
 * Tests WatchSender and WatchReceiver. set reports whether the value really changed. A receiver's
 * changed() completes with true once a new value arrives and with false once the sender is
 * destroyed. borrow_and_update reads the latest value and marks it seen.
 */
#include "net/watch.h"

#include "async.h"

#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Answers whether `receiver` saw a change within `limit`.
asio::awaitable<bool> changed_within(WatchReceiver<bool>& receiver, std::chrono::milliseconds limit)
{
    asio::steady_timer timer { co_await asio::this_coro::executor, limit };
    // Races the receiver against the timer; whichever finishes first wins and the other is
    // cancelled.
    auto first = co_await (receiver.changed() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    // Index 0 alone is not enough: changed() yielding false means the sender is gone, not a
    // change.
    co_return first.index() == 0 && std::get<0>(first);
}

TEST(Watch, OnlyARealChangeWakesReceivers)
{
    Runtime runtime { 2 };
    WatchSender<bool> sender { false };
    auto receiver = sender.subscribe();
    EXPECT_FALSE(receiver.has_changed()) << "the value at subscription counts as seen";
    EXPECT_FALSE(sender.set(false));
    // A short limit suffices to show nothing arrives; the positive case gets a generous one.
    EXPECT_FALSE(run_task(runtime, changed_within(receiver, 50ms)));
    EXPECT_TRUE(sender.set(true));
    EXPECT_TRUE(run_task(runtime, changed_within(receiver, 5000ms)));
    EXPECT_TRUE(receiver.borrow_and_update());
    EXPECT_FALSE(sender.set(true));
    EXPECT_FALSE(receiver.has_changed());
}

TEST(Watch, AWaitingReceiverWakesAndALateOneSeesOnlyTheLatestValue)
{
    Runtime runtime { 2 };
    WatchSender<bool> sender { false };
    auto waiting = sender.subscribe();
    auto late = sender.subscribe();
    // The waiter runs on the runtime's threads, and the future lets the test thread block on its
    // result.
    auto wait = asio::co_spawn(asio::make_strand(runtime.executor()), waiting.changed(), asio::use_future);
    sender.set(true);
    EXPECT_TRUE(wait.get());
    sender.set(false);
    sender.set(true);
    // Two sets happened, but the late receiver reads only the latest value.
    EXPECT_TRUE(late.has_changed());
    EXPECT_TRUE(late.borrow_and_update());
    EXPECT_FALSE(late.has_changed());
}

TEST(Watch, ReceiversLearnWhenTheSenderIsGone)
{
    Runtime runtime { 2 };
    auto sender = std::make_unique<WatchSender<bool>>(false);
    auto receiver = sender->subscribe();
    auto wait = asio::co_spawn(asio::make_strand(runtime.executor()), receiver.changed(), asio::use_future);
    // Destroying the sender completes the pending wait with false.
    sender.reset();
    EXPECT_FALSE(wait.get());
}

}
