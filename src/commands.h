#pragma once

// The application's state that every command reaches, and the registration of the application's
// commands with the shell's dispatcher.

#include "auth/flow.h"
#include "platform/desktop.h"
#include "os/notify.h"
#include "net/vorn.h"
#include "platform/idle.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "shell/dispatcher.h"
#include "storage/store.h"
#include "util/hop.h"
#include "util/runtime.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The native state every command reaches; created once by setup and kept until the process ends.
struct AppState {
    std::shared_ptr<ApiClient> api_client;
    std::shared_ptr<LocalStore> local_store;
    NotifiedIds notified_ids;
    SignInGate pending_sign_in;
};

// What the commands use besides the application state; each outlives the dispatcher.
struct CommandServices {
    Runtime& runtime;
    Desktop& desktop;
    Opener& opener;
    Notifier& notifier;
    IdleClock& idle_clock;
    ThreadHop main_thread; // hands window operations of tasks to the main thread
    // The folder downloads are saved into, looked up on the main thread for each download.
    std::function<std::filesystem::path()> download_folder = {};
    // Tells the buddy list how a running sign-in goes (from a worker thread); may do nothing.
    std::function<void(SignInProgress const&)> sign_in_progress = {};
};

// Adds the application's commands to `dispatcher`. `app` and what `services` names must outlive it.
void register_app_commands(Dispatcher& dispatcher, AppState& app, CommandServices services);

// A command body; `args` has been checked against the command's contract (every key present, or
// absent only where null is allowed, and of its type).
using CommandBody = std::function<void(Caller const& caller, nlohmann::json args, Reply reply)>;

// Adds the contract command `name`, whose body runs on the calling (main) thread; a call whose arguments
// do not match the contract is rejected with the shell's invalid-argument text and `body` does not run.
// `name` must be a contract command whose row runs immediate: anything else ends the process.
void add_app_command(Dispatcher& dispatcher, std::string_view name, CommandBody body);

// A spawned command's work: answers the value, or the AppError the page's call is rejected with.
using SpawnedBody = std::function<asio::awaitable<Result<nlohmann::json>>(Caller caller, nlohmann::json args)>;

// Adds the contract command `name` as a task on the worker pool; its result answers the call. `name`
// must be a contract command whose row runs spawned: anything else ends the process.
void add_spawned_command(Dispatcher& dispatcher, Runtime& runtime, std::string_view name, SpawnedBody body);

// Answers `reply` with `result`: the value, or a rejection with the error's {kind, message} object.
void answer(Reply& reply, Result<nlohmann::json> result);
