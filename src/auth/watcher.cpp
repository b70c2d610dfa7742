#include "auth/watcher.h"

#include "auth/flow.h"

namespace asio = boost::asio;

namespace {

asio::awaitable<void> follow_account(std::shared_ptr<ApiClient> client, std::shared_ptr<LocalStore> store, TypedEvents events,
    WatchReceiver<bool> signed_in, bool handled)
{
    for (;;) {
        if (!co_await signed_in.changed())
            co_return;
        bool now = signed_in.borrow_and_update();
        if (now) {
            // The watch wakes only on a real change, so true after true means a sign-out came and went
            // unseen: its clearing is still owed before the new session gets the store.
            if (handled)
                clear_storage(*store);
            // A session kept for this run only (the keyring refused it) leaves nothing on disk either:
            // files sealed now would outlive the session that wrote them, readable by whoever signs in
            // next, and asking the keyring for the storage key would meet the same refusal or prompt.
            // The store stays locked: the cache lives in memory for this run.
            if (!client->is_session_for_this_run_only())
                unlock_storage(*store);
            else if (store->key().get())
                clear_storage(*store);
        } else {
            clear_storage(*store);
        }
        handled = now;
        events.emit(client->account_snapshot());
    }
}

} // namespace

asio::awaitable<void> account_watcher(std::shared_ptr<ApiClient> client, std::shared_ptr<LocalStore> store, TypedEvents events)
{
    // Subscribed when the task is made, not when it first runs, so a change in between still wakes it.
    // What the store was last brought in line with: setup unlocked it when the computer was signed in.
    // Read after subscribing; a wrong guess here costs at most one extra clear.
    auto signed_in = client->subscribe_signed_in();
    bool handled = client->is_signed_in();
    return follow_account(std::move(client), std::move(store), std::move(events), std::move(signed_in), handled);
}
