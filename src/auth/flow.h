#pragma once

// Signing this computer in through the browser (authorization code with a proof key) and out again.

#include "auth/loopback.h"
#include "contract/event_table.h"
#include "error.h"
#include "net/vorn.h"
#include "platform/opener.h"
#include "storage/store.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace limits {
// How long a sign-in waits for the browser to come back.
inline constexpr std::chrono::steady_clock::duration sign_in_wait = std::chrono::seconds(600);
// How long secure storage may take to keep the session before the user is told that the keyring is
// asking something: an answering keyring takes milliseconds, one that shows a prompt waits for the user.
inline constexpr std::chrono::steady_clock::duration keyring_patience = std::chrono::seconds(1);
}

namespace sign_in_texts {
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view timed_out = "the sign-in timed out";
inline constexpr std::string_view elsewhere = "the answer came from elsewhere";
inline constexpr std::string_view unreadable_token = "the token answer could not be read";
inline constexpr std::string_view unusable_token = "the token answer holds no usable access token";
}

// The cancel handle of one sign-in: fired once, by `cancel_sign_in` or by a newer sign-in.
class SignInCancel {
public:
    explicit SignInCancel(boost::asio::any_io_executor executor);
    // Fires the handle; a second call and a call after the sign-in ended do nothing.
    void fire();
    bool fired() const { return m_fired.load(); }
    // Completes once the handle has fired (at once when it already has).
    boost::asio::awaitable<void> wait();

private:
    std::atomic<bool> m_fired { false };
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> m_channel;
};

// The sign-in the application is running, if any (the `pending_sign_in` of the application state):
// the handle of the most recent one, under a mutex held only to swap or take it.
class SignInGate {
public:
    // Makes the handle of a new sign-in and keeps it; the handle it replaces is fired, which ends
    // that older sign-in with "cancelled".
    std::shared_ptr<SignInCancel> replace(boost::asio::any_io_executor executor);
    // Takes the kept handle out and fires it; nothing when there is none.
    void cancel();

    // Runs `store` (which keeps a new session) only when `handle` has not fired, one sign-in at a time,
    // so that a sign-in that was cancelled or replaced can never store its token over a newer one.
    // Answers false when it had fired.
    bool commit(SignInCancel const& handle, std::function<void()> const& store);

private:
    std::mutex m_mutex;
    std::shared_ptr<SignInCancel> m_pending;
    // Taken around a commit only; never together with `m_mutex`.
    std::mutex m_commit_mutex;
};

// What a sign-in needs beyond the service client; tests pass shorter limits.
struct SignInLimits {
    std::chrono::steady_clock::duration redirect_wait = limits::sign_in_wait;
    LoopbackLimits loopback;
    std::chrono::steady_clock::duration keyring_patience = limits::keyring_patience;
};

// Why secure storage did not keep a session, as the sign-in screen words it: "noKeyring" (no Secret
// Service, or no keyring to put it in), "locked" (the keyring stays locked) or "refused" (anything else,
// a dismissed prompt among them). `failure` is the storage's failure text.
std::string_view keyring_trouble(std::string_view failure);

// Everything `sign_in` uses; the referenced objects outlive every sign-in (they belong to the
// application state).
struct SignInContext {
    std::shared_ptr<ApiClient> api_client;
    std::shared_ptr<LocalStore> local_store;
    SignInGate& gate;
    Opener& opener;
    // Gives the buddy-list window the focus, if it exists; may do nothing.
    std::function<void()> focus_buddy_list;
    SignInLimits limits = {};
    // Tells the buddy list what it has to show while the sign-in runs; may do nothing. Called from a
    // worker thread.
    std::function<void(SignInProgress const&)> progress = {};
};

// The command `sign_in`: ends a session still held (at the service, then the local store), checks that
// the service answers, opens the authorisation page in the browser (or, when no browser can be opened,
// tells the buddy list the address to open), waits for its redirect (at most 600 s, or until cancelled),
// exchanges the code for the session token and keeps it: in secure storage, or for this run only when
// storage refuses (the buddy list is told why). Answers the Account JSON, or `signIn` ("cancelled",
// "the sign-in timed out", "the answer came from elsewhere", a denial's message), `network` (the
// service does not answer, or the code exchange failed) or `os` (the listener).
boost::asio::awaitable<Result<nlohmann::json>> sign_in(SignInContext context);

// The command `cancel_sign_in`: ends the most recent sign-in if it is still waiting for the browser
// or exchanging its code; never fails.
void cancel_sign_in(SignInGate& gate);

// The command `sign_out`: ends the session at the service (at most 10 s, outcome ignored) and forgets it
// here; the local store is cleared by the account watcher. Answers the Account JSON.
boost::asio::awaitable<nlohmann::json> sign_out(std::shared_ptr<ApiClient> client);
