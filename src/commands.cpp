#include "commands.h"

#include "commands/arguments.h"
#include "commands/web_link.h"
#include "contract/contract.h"
#include "contract/event_table.h"
#include "net/api_calls.h"
#include "net/history_export.h"
#include "net/reach.h"
#include "os/attention.h"
#include "os/lifecycle.h"
#include "storage/outbox.h"
#include "storage/retry.h"
#include "util/verify.h"

#include <boost/asio/post.hpp>

using json = nlohmann::json;

namespace {

constexpr char leader_label[] = "buddy-list";
constexpr std::string_view chat_prefix = "chat-";

asio::awaitable<void> answer_when_done(asio::awaitable<Result<json>> work, Reply reply)
{
    answer(reply, co_await std::move(work));
}

asio::awaitable<Result<json>> sign_out_command(std::shared_ptr<ApiClient> client)
{
    co_return co_await sign_out(std::move(client));
}

asio::awaitable<Result<json>> check_service_command(std::shared_ptr<ApiClient> client)
{
    auto reached = co_await check_service(*client);
    if (!reached)
        co_return std::unexpected(std::move(reached.error()));
    co_return json(nullptr);
}

asio::awaitable<Result<json>> export_command(std::shared_ptr<ApiClient> client, std::filesystem::path folder)
{
    auto saved = co_await export_history(std::move(client), std::move(folder));
    if (!saved)
        co_return std::unexpected(std::move(saved.error()));
    co_return saved_file_json(*saved);
}

asio::awaitable<Result<json>> shake_command(Desktop& desktop, ThreadHop main, std::string label)
{
    co_await shake_window(desktop, std::move(main), std::move(label));
    co_return json(nullptr);
}

Result<json> nothing_or(Result<void> result)
{
    if (!result)
        return std::unexpected(std::move(result).error());
    return json(nullptr);
}

// Brings a conversation window up without giving it the focus: restored, shown, floated above for a
// moment and flagged for attention once. Any other label, or a window that is not open, is left alone.
void surface_chat(Desktop& desktop, std::string const& label)
{
    if (label.size() < chat_prefix.size() || !label.starts_with(chat_prefix))
        return;
    if (!desktop.has_window(label))
        return;
    desktop.unminimize(label);
    desktop.show(label);
    desktop.set_always_on_top(label, true);
    desktop.set_always_on_top(label, false);
    desktop.request_attention(label, Attention::informational);
}

// Opens a web link in the browser and answers once the opener has told how it went; the main
// thread does not wait for it. Only http and https URLs go, and only as the URL parser writes them,
// so the browser gets one well-formed argument whatever the page sent.
void open_link(Opener& opener, std::string const& url, Reply reply)
{
    auto link = web_link(url);
    if (!link)
        return answer(reply, std::unexpected(AppError::refused_error("link")));
    opener.open_url(*link, [reply = std::move(reply)](Result<void> opened) mutable { answer(reply, nothing_or(std::move(opened))); });
}

// Adds the contract command `name`, which must run as `run` says in its row; the arguments of a
// call are checked against the contract before `body` runs.
void add_checked_command(Dispatcher& dispatcher, std::string_view name, contract::Run run, CommandBody body)
{
    contract::Command const* command = contract::find_command(name);
    VERIFY(command);
    VERIFY(command->run == run);
    dispatcher.add(std::string(name), [command, body = std::move(body)](Caller const& caller, json args, Reply reply) {
        if (auto problem = argument_error(*command, args))
            return reply.reject(std::move(*problem));
        body(caller, std::move(args), std::move(reply));
    });
}

// The file work of one storage command, holding its arguments; it runs on the worker pool.
using StorageWork = std::function<Result<json>()>;

// The store the storage commands work on, and the retry of what the disk refused, on the same queue.
struct StorageQueue {
    asio::any_io_executor queue;
    std::shared_ptr<LocalStore> store;
    std::shared_ptr<UnwrittenRetry> retry;
};

// Adds the queued contract command `name` whose work `prepare` makes from the call's arguments on the
// calling thread; the work runs on the storage queue and answers the call from there. Before it, what
// the disk refused earlier is tried again (a page that could not write may be gone, and its text is
// written as soon as the disk takes it); after it, the retry is armed if something is still unwritten.
void add_storage_command(Dispatcher& dispatcher, StorageQueue const& storage, std::string_view name, std::function<StorageWork(json&)> prepare)
{
    add_checked_command(dispatcher, name, contract::Run::queued, [storage, prepare = std::move(prepare)](Caller const&, json args, Reply reply) {
        asio::post(storage.queue, [storage, work = prepare(args), reply = std::move(reply)]() mutable {
            (void)write_unwritten(*storage.store);
            answer(reply, work());
            storage.retry->after_command();
        });
    });
}

} // namespace

void answer(Reply& reply, Result<json> result)
{
    if (result)
        reply.resolve(std::move(*result));
    else
        reply.reject_value(json(serialize_app_error(result.error())));
}

void add_app_command(Dispatcher& dispatcher, std::string_view name, CommandBody body)
{
    add_checked_command(dispatcher, name, contract::Run::immediate, std::move(body));
}

void add_spawned_command(Dispatcher& dispatcher, Runtime& runtime, std::string_view name, SpawnedBody body)
{
    std::string task_name(name);
    add_checked_command(dispatcher, name, contract::Run::spawned, [&runtime, task_name, body = std::move(body)](Caller const& caller, json const& args, Reply reply) {
        // The task gets its own copies: the call's frame is gone by the time it runs.
        spawn_task(runtime.executor(), task_name, answer_when_done(body(caller, args), std::move(reply)));
    });
}

void register_app_commands(Dispatcher& dispatcher, AppState& app, CommandServices services)
{
    Desktop& desktop = services.desktop;
    Opener& opener = services.opener;

    add_app_command(dispatcher, "account", [&app](Caller const&, json const&, Reply reply) {
        reply.resolve(account_json(app.api_client->account_snapshot()));
    });

    add_spawned_command(dispatcher, services.runtime, "sign_in", [&app, &opener, &desktop, progress = services.sign_in_progress](Caller, json) {
        return sign_in(SignInContext {
            .api_client = app.api_client,
            .local_store = app.local_store,
            .gate = app.pending_sign_in,
            .opener = opener,
            .focus_buddy_list = [&desktop] { desktop.focus(leader_label); },
            .progress = progress,
        });
    });
    add_spawned_command(dispatcher, services.runtime, "check_service", [&app](Caller, json) {
        return check_service_command(app.api_client);
    });
    add_app_command(dispatcher, "cancel_sign_in", [&app](Caller const&, json const&, Reply reply) {
        cancel_sign_in(app.pending_sign_in);
        reply.resolve();
    });
    add_spawned_command(dispatcher, services.runtime, "sign_out", [&app](Caller, json) {
        return sign_out_command(app.api_client);
    });

    add_spawned_command(dispatcher, services.runtime, "api", [&app](Caller, json args) {
        json const& body = json_argument(args, "body");
        return api_call(app.api_client, string_argument(args, "method"), string_argument(args, "path"),
            body.is_null() ? std::nullopt : std::optional<json>(body));
    });
    add_spawned_command(dispatcher, services.runtime, "upload", [&app](Caller, json args) {
        return upload_call(app.api_client, string_argument(args, "path"), string_argument(args, "contentType"),
            string_argument(args, "base64"));
    });

    add_spawned_command(dispatcher, services.runtime, "export_history", [&app, folder = services.download_folder](Caller, json) {
        return export_command(app.api_client, folder ? folder() : std::filesystem::path());
    });

    // The store's commands seal, open and write files of up to 20 MiB: they run on the worker pool,
    // so other commands are answered meanwhile, and one at a time in the order they came, so a later
    // write never lands before an earlier one and a read sees every write before it.
    auto store = app.local_store;
    asio::any_io_executor queue = asio::make_strand(services.runtime.executor());
    StorageQueue const storage { queue, store, UnwrittenRetry::create(queue, store) };
    add_storage_command(dispatcher, storage, "cache_read", [store](json const&) -> StorageWork {
        return [store]() -> Result<json> {
            auto text = store->document().read_document();
            if (!text)
                return std::unexpected(text.error());
            return *text ? json(std::move(**text)) : json(nullptr);
        };
    });
    // The document (up to 20 MiB) is moved from the call to the file work, never copied.
    add_storage_command(dispatcher, storage, "cache_write", [store](json& args) -> StorageWork {
        return [store, text = take_string_argument(args, "json")]() mutable { return nothing_or(store->document().write_document(std::move(text))); };
    });
    add_storage_command(dispatcher, storage, "cache_clear", [store](json const&) -> StorageWork {
        return [store] {
            store->document().clear_document();
            return json(nullptr);
        };
    });
    add_storage_command(dispatcher, storage, "outbox_write", [store](json& args) -> StorageWork {
        return [store, peer = string_argument(args, "peer"), text = take_string_argument(args, "json")]() mutable {
            return nothing_or(outbox_write(*store, peer, std::move(text)));
        };
    });
    add_storage_command(dispatcher, storage, "outbox_read", [store](json& args) -> StorageWork {
        return [store, peer = string_argument(args, "peer")]() -> Result<json> {
            auto text = outbox_read(*store, peer);
            if (!text)
                return std::unexpected(text.error());
            return *text ? json(std::move(**text)) : json(nullptr);
        };
    });
    add_storage_command(dispatcher, storage, "outbox_list", [store](json const&) -> StorageWork {
        return [store]() -> Result<json> {
            auto texts = outbox_list(*store);
            if (!texts)
                return std::unexpected(texts.error());
            return json(std::move(*texts));
        };
    });
    add_storage_command(dispatcher, storage, "outbox_release", [store](json& args) -> StorageWork {
        return [store, texts = json_argument(args, "json").get<std::vector<std::string>>()] {
            return nothing_or(outbox_release(*store, texts));
        };
    });

    add_app_command(dispatcher, "set_unread", [&desktop](Caller const&, json const& args, Reply reply) {
        std::uint32_t chats = u32_argument(args, "chats");
        if (desktop.has_window(leader_label))
            desktop.set_badge_count(leader_label, chats == 0 ? std::nullopt : std::optional(chats));
        reply.resolve();
    });
    add_app_command(dispatcher, "surface_chat", [&desktop](Caller const&, json const& args, Reply reply) {
        surface_chat(desktop, string_argument(args, "label"));
        reply.resolve();
    });
    add_app_command(dispatcher, "open_link", [&opener](Caller const&, json const& args, Reply reply) {
        open_link(opener, string_argument(args, "url"), std::move(reply));
    });
    add_app_command(dispatcher, "exit_app", [&desktop](Caller const&, json const&, Reply reply) {
        exit_app(quitting_flag(), desktop);
        reply.resolve();
    });
    add_app_command(dispatcher, "hold_quit", [](Caller const&, json const&, Reply reply) {
        reply.resolve(hold_quit(quitting_flag(), user_quit_state()));
    });
    add_app_command(dispatcher, "cancel_quit", [](Caller const&, json const&, Reply reply) {
        cancel_quit(quitting_flag(), user_quit_state());
        reply.resolve();
    });
    add_app_command(dispatcher, "lead_ready", [&desktop](Caller const&, json const&, Reply reply) {
        desktop.lead_ready();
        reply.resolve();
    });
    // Never answers: the page that asked is gone with the process.
    add_app_command(dispatcher, "restart_app", [&desktop](Caller const&, json const&, Reply reply) {
        reply.withhold();
        restart_app(quitting_flag(), desktop);
    });

    add_app_command(dispatcher, "notify", [&app, &desktop, &notifier = services.notifier](Caller const&, json const& args, Reply reply) {
        notify(desktop, app.notified_ids, notifier, string_argument(args, "id"), string_argument(args, "title"),
            string_argument(args, "body"));
        reply.resolve();
    });
    add_app_command(dispatcher, "idle_seconds", [&idle = services.idle_clock](Caller const&, json const&, Reply reply) {
        reply.resolve(idle.seconds_since_input());
    });
    add_spawned_command(dispatcher, services.runtime, "shake", [&desktop, main = services.main_thread](Caller caller, json) {
        return shake_command(desktop, main, std::move(caller.label));
    });
}
