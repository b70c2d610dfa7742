#pragma once

// How the application leaves: the one quit flow every way of quitting goes through, so that the
// buddy-list page can save its cached document first, and the commands that end the process.

#include "platform/desktop.h"
#include "contract/event_table.h"
#include "error.h"
#include "util/runtime.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace limits {
// How long the buddy-list page has to save and call `exit_app` once the quit flow has begun.
constexpr std::chrono::milliseconds quit_grace { 2000 };
}

// Set once the application has begun to quit or restart (by exchange, never cleared).
std::atomic<bool>& quitting_flag();

// What the quit flow works with; every member outlives the flow.
struct QuitFlow {
    std::atomic<bool>& quitting;
    // Emits "menu-action" to every window; answers the shell's emit error.
    std::function<Result<void>(MenuAction)> emit_menu_action;
    // Asks the shell to end the event loop with a code; safe from any thread.
    std::function<void(int)> exit;
    // Where the watchdog waits.
    asio::any_io_executor executor;
    std::chrono::steady_clock::duration grace = limits::quit_grace;
};

// Starts the quit flow once: tells the pages to save and quit, and ends the application after the
// grace period if the buddy-list page has not done so. Later calls do nothing.
void request_quit(QuitFlow& flow);

// Waits `grace`, then asks `exit` to end the application with code 0.
asio::awaitable<void> quit_watchdog(std::function<void(int)> exit, std::chrono::steady_clock::duration grace);

// The run event the event loop delivers here: a request to end it (`code` none for a request of the
// system). Answers true when the request is held back. A request while quitting passes; any other
// starts the quit flow, and all but a restart's are held back until the flow ends the application.
bool on_run_event(QuitFlow& flow, std::optional<int> code);

// The command `exit_app`: marks the application as leaving and ends it with code 0.
void exit_app(std::atomic<bool>& quitting, Desktop& desktop);
// The command `restart_app`: marks the application as leaving and ends it for a restart.
void restart_app(std::atomic<bool>& quitting, Desktop& desktop);
