#include "os/lifecycle.h"

#include <boost/asio/as_tuple.hpp>

#include <cstdio>

std::atomic<bool>& quitting_flag()
{
    static std::atomic<bool> quitting { false };
    return quitting;
}

UserQuit& user_quit_state()
{
    static UserQuit user;
    return user;
}

namespace {

constexpr std::uint64_t stage_of(std::uint64_t state) { return state & 3; }
constexpr std::uint64_t with_stage(std::uint64_t state, UserQuit::Stage stage) { return (state & ~std::uint64_t { 3 }) | stage; }

// Tells the pages to save and quit; answers false when no page could be told (the application then
// exits at once: there is nothing to wait for).
bool announce_quit(QuitFlow& flow)
{
    auto emitted = flow.emit_menu_action(MenuAction { MenuAction::Action::quit });
    if (emitted)
        return true;
    std::fprintf(stderr, "the quit could not be announced: %s\n", emitted.error().message.c_str());
    flow.quitting.exchange(true);
    flow.exit(0);
    return false;
}

// The system's quit: it cannot wait for a question, so the application is leaving from here on.
void request_quit_of_system(QuitFlow& flow)
{
    // The exchange makes the flow start at most once, whichever triggers race.
    if (flow.quitting.exchange(true))
        return;
    if (announce_quit(flow))
        spawn_task(flow.executor, "quit watchdog", quit_watchdog(flow.exit, flow.grace));
}

// The user's quit's watchdog: it ends the application only if its own flow still runs unheld (not
// held for a question, not refused, not followed by another flow).
asio::awaitable<void> user_quit_watchdog(QuitFlow& flow, std::uint64_t started)
{
    asio::steady_timer timer { co_await asio::this_coro::executor, flow.grace };
    auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    std::uint64_t expected = started;
    // Cancelled only when the run time stops, which the process does on its way out. Once the system's
    // flow has begun, its own watchdog or the page's exit ends the application.
    if (error || flow.quitting.load() || !flow.user.state.compare_exchange_strong(expected, with_stage(started, UserQuit::leaving)))
        co_return;
    std::fputs("the buddy-list page did not save within the quit grace period; quitting without it\n", stderr);
    flow.quitting.exchange(true);
    flow.exit(0);
}

} // namespace

void request_quit(QuitFlow& flow)
{
    if (flow.quitting.load())
        return;
    std::uint64_t state = flow.user.state.load();
    // The page asks the user about this quit already: it is told again, so that it brings its question
    // up (the buddy list may have been hidden since). The hold keeps the watchdog away as before.
    if (stage_of(state) == UserQuit::held) {
        announce_quit(flow);
        return;
    }
    // A flow runs already and the page has not yet answered it: this quit is the same one.
    if (stage_of(state) != UserQuit::idle)
        return;
    std::uint64_t started = with_stage(state + 4, UserQuit::running);
    if (!flow.user.state.compare_exchange_strong(state, started))
        return;
    if (announce_quit(flow))
        spawn_task(flow.executor, "quit watchdog", user_quit_watchdog(flow, started));
}

bool hold_quit(std::atomic<bool>& quitting, UserQuit& user)
{
    if (quitting.load())
        return false;
    std::uint64_t state = user.state.load();
    if (stage_of(state) == UserQuit::held)
        return true;
    // Against the watchdog: whichever comes first, the hold or the grace's end, decides.
    return stage_of(state) == UserQuit::running && user.state.compare_exchange_strong(state, with_stage(state, UserQuit::held));
}

void cancel_quit(std::atomic<bool>& quitting, UserQuit& user)
{
    release_quit(quitting, user);
}

bool release_quit(std::atomic<bool>& quitting, UserQuit& user)
{
    if (quitting.load())
        return false;
    std::uint64_t state = user.state.load();
    while (stage_of(state) == UserQuit::running || stage_of(state) == UserQuit::held) {
        if (user.state.compare_exchange_weak(state, with_stage(state, UserQuit::idle)))
            return true;
    }
    return false;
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
    // Every exit of our own (the page's `exit_app`, a watchdog's, a restart) marks the application as
    // leaving first, so it passes here.
    if (flow.quitting.load())
        return false;
    // The system's request runs the system's flow whatever the user's quit is doing: a question the user
    // has not answered yet cannot keep the session from ending, and letting the exit through at once
    // would end the application before the pages have written anything. The pages are told again and
    // write what they can within the grace.
    request_quit_of_system(flow);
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
