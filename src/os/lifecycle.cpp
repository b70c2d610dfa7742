#include "os/lifecycle.h"

#include <boost/asio/as_tuple.hpp>

#include <cstdio>

std::atomic<bool>& quitting_flag()
{
    static std::atomic<bool> quitting { false };
    return quitting;
}

void request_quit(QuitFlow& flow)
{
    // The exchange makes the flow start at most once, whichever triggers race.
    if (flow.quitting.exchange(true))
        return;
    if (auto emitted = flow.emit_menu_action(MenuAction { MenuAction::Action::quit }); !emitted) {
        // No page can be told to save: there is nothing to wait for.
        std::fprintf(stderr, "the quit could not be announced: %s\n", emitted.error().message.c_str());
        flow.exit(0);
        return;
    }
    spawn_task(flow.executor, "quit watchdog", quit_watchdog(flow.exit, flow.grace));
}

asio::awaitable<void> quit_watchdog(std::function<void(int)> exit, std::chrono::steady_clock::duration grace)
{
    asio::steady_timer timer { co_await asio::this_coro::executor, grace };
    auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // Cancelled only when the run time stops, which the process does on its way out.
    if (!error) {
        std::fputs("the buddy-list page did not save within the quit grace period; quitting without it\n", stderr);
        exit(0);
    }
}

bool on_run_event(QuitFlow& flow, std::optional<int> code)
{
    if (flow.quitting.load())
        return false;
    request_quit(flow);
    return code != limits::restart_code;
}

void exit_app(std::atomic<bool>& quitting, Desktop& desktop)
{
    quitting.exchange(true);
    desktop.exit(0);
}

void restart_app(std::atomic<bool>& quitting, Desktop& desktop)
{
    quitting.exchange(true);
    desktop.restart();
}
