#pragma once

// The application's state that every command reaches, and the registration of the application's
// commands with the shell's dispatcher.

#include "auth/flow.h"
#include "commands/desktop.h"
#include "net/vorn.h"
#include "platform/opener.h"
#include "shell/dispatcher.h"
#include "storage/store.h"
#include "util/runtime.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace limits {
// How many notification ids are remembered.
constexpr std::size_t notified_ids = 200;
}

// The ids of the notifications already shown, the most recent 200, oldest first.
class NotifiedIds {
public:
    // Remembers `id`; answers false when it was already remembered (the notification was shown).
    bool remember(std::string id);

private:
    std::mutex m_mutex;
    std::deque<std::string> m_ids;
};

// The native state every command reaches; created once by setup and kept until the process ends.
struct AppState {
    std::shared_ptr<ApiClient> api_client;
    std::shared_ptr<LocalStore> local_store;
    NotifiedIds notified_ids;
    SignInGate pending_sign_in;
};

// Set once the application has begun to quit (by exchange, never cleared); read by the run-event handler.
std::atomic<bool>& quitting_flag();

// What the commands use besides the application state; each outlives the dispatcher.
struct CommandServices {
    Runtime& runtime;
    Desktop& desktop;
    Opener& opener;
};

// Adds the application's commands that exist in this build to `dispatcher`: account, sign_in,
// cancel_sign_in, sign_out, api, upload, cache_read, cache_write, cache_clear, outbox_write,
// outbox_take, set_unread, surface_chat, exit_app and open_link. `app` and `services` must outlive it.
void register_app_commands(Dispatcher& dispatcher, AppState& app, CommandServices services);

// A command body; `args` has been checked against the command's contract (every key present, or
// absent only where null is allowed, and of its type).
using CommandBody = std::function<void(Caller const& caller, nlohmann::json const& args, Reply reply)>;

// Adds the contract command `name`; a call whose arguments do not match the contract is rejected with
// the shell's invalid-argument text and `body` does not run. `name` must be a contract command.
void add_app_command(Dispatcher& dispatcher, std::string_view name, CommandBody body);

// A spawned command's work: answers the value, or the AppError the page's call is rejected with.
using SpawnedBody = std::function<asio::awaitable<Result<nlohmann::json>>(Caller caller, nlohmann::json args)>;

// Adds the contract command `name` as a task on the worker pool; its result answers the call.
void add_spawned_command(Dispatcher& dispatcher, Runtime& runtime, std::string_view name, SpawnedBody body);

// Answers `reply` with `result`: the value, or a rejection with the error's {kind, message} object.
void answer(Reply& reply, Result<nlohmann::json> result);
