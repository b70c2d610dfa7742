#pragma once

// How the application leaves: the one quit flow every way of quitting goes through, so that the
// buddy-list page can save its cached document first, and the commands that end the process.

#include "platform/desktop.h"
#include "contract/event_table.h"
#include "error.h"
#include "util/runtime.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace limits {
// How long the buddy-list page has to save and call `exit_app` once the quit flow has begun.
constexpr std::chrono::milliseconds quit_grace { 2000 };
}

// Set once the application has begun to quit or restart (by exchange, never cleared).
std::atomic<bool>& quitting_flag();

// A quit the user asked for (a menu, its shortcut, the tray) while it runs: the page may hold its
// grace to ask the user whether to quit, and the user may refuse, which ends the flow without
// leaving. Shared with the flow's watchdog, which ends the application only if the flow it was
// started for still runs unheld. The state is the flow's number times four plus its stage.
struct UserQuit {
    enum Stage : std::uint64_t { idle = 0, running = 1, held = 2, leaving = 3 };
    std::atomic<std::uint64_t> state { 0 };
};

// The process's one user quit.
UserQuit& user_quit_state();

// What the quit flow works with; every member outlives the flow.
struct QuitFlow {
    std::atomic<bool>& quitting;
    UserQuit& user;
    // Emits "menu-action" to every window; answers the shell's emit error.
    std::function<Result<void>(MenuAction)> emit_menu_action;
    // Asks the shell to end the event loop with a code; safe from any thread.
    std::function<void(int)> exit;
    // Where the watchdog waits.
    asio::any_io_executor executor;
    std::chrono::steady_clock::duration grace = limits::quit_grace;
};

// The user's quit: starts the quit flow unless one runs or the application is leaving. It tells the
// pages to save and quit, and ends the application after the grace period unless the buddy-list page
// has done so or holds the flow (`hold_quit`). `quitting` is set only once the application leaves.
// While the page holds a flow to ask the user, a quit tells the pages again (the question is to come
// up) and starts nothing more.
void request_quit(QuitFlow& flow);

// Waits `grace`, then asks `exit` to end the application with code 0.
asio::awaitable<void> quit_watchdog(std::function<void(int)> exit, std::chrono::steady_clock::duration grace);

// The run event the event loop delivers here: a request to end it (`code` none for a request of the
// system). Answers true when the request is held back. A request while quitting passes; any other
// starts the quit flow of the system, also while the user's quit runs or waits for the user's answer
// (the system's flow cannot wait for a question: it sets `quitting` at once, so a hold is refused),
// and all but a restart's are held back until the flow ends the application.
bool on_run_event(QuitFlow& flow, std::optional<int> code);

// The command `hold_quit`: the page asks the user before the user's quit goes on, so the watchdog
// lets it be. Answers false when there is no user's quit to hold (none runs, the watchdog has ended
// it, or the system asked to quit): the page then saves what it can and exits.
bool hold_quit(std::atomic<bool>& quitting, UserQuit& user);

// The command `cancel_quit`: the user chose not to quit; the flow ends and the application runs on,
// so that a later quit runs the flow again. Nothing happens while the application is leaving.
void cancel_quit(std::atomic<bool>& quitting, UserQuit& user);

// A user's quit whose page has gone before it answered (the page process died): the flow ends as
// if the user had refused, so that the next quit runs it again for the new pages, instead of being
// taken for the same one and ignored. Answers whether a quit was let go.
bool release_quit(std::atomic<bool>& quitting, UserQuit& user);

// The command `exit_app`: marks the application as leaving and ends it with code 0.
void exit_app(std::atomic<bool>& quitting, Desktop& desktop);
// The command `restart_app`: marks the application as leaving and ends it for a restart.
void restart_app(std::atomic<bool>& quitting, Desktop& desktop);
