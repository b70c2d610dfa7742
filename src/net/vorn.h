#pragma once

#include "contract/account.h"
#include "error.h"
#include "net/http.h"
#include "net/watch.h"
#include "platform/secret_store.h"
#include "util/secret.h"

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace limits {
// The time-out of the sign-out request.
constexpr std::chrono::milliseconds sign_out_timeout { 10'000 };
}

struct ApiClientOptions {
    HttpClientOptions http;
    std::chrono::milliseconds sign_out_timeout = limits::sign_out_timeout;
};

// The base URL's text with every trailing "/" removed.
std::string server_url(std::string_view base_url_text);

// The one connection to the service: its base URL, the HTTP client, the session token (in secure
// storage, mirrored in memory) and the `signed_in` watch that long-lived tasks follow.
class ApiClient {
public:
    // Builds the client; the token already in `token_store` (if it can be read) starts it signed in.
    // Fails only when the HTTP client cannot be built.
    static Result<std::shared_ptr<ApiClient>> create(boost::urls::url base_url, std::shared_ptr<SecretStore> token_store, ApiClientOptions options = {});

    ApiClient(ApiClient const&) = delete;
    ApiClient& operator=(ApiClient const&) = delete;

    boost::urls::url_view base_url() const { return m_base_url; }
    HttpClient& http_client() { return *m_http_client; }

    // A copy of the session token as it is now, or none.
    std::optional<Secret> session_token() const;
    bool is_signed_in() const;
    // Adds the token to `request` as its bearer authorization (never logged, never sent to another origin).
    static void with_bearer(HttpRequest& request, Secret const& token);

    // Keeps `token` as the session: in secure storage first, then in memory; `signed_in` turns true.
    // When secure storage refuses, fails with `os` and nothing changes.
    Result<void> store_session_token(Secret token);
    // Keeps `token` as the session like `store_session_token`, but when secure storage refuses, keeps it
    // in memory for this run only (nothing of it is written anywhere else): the sign-in still counts,
    // it is just not remembered. Answers the storage's failure text when it was not remembered.
    std::optional<std::string> keep_session_token(Secret token);
    // Whether the session held now lives in memory only (secure storage refused it).
    bool is_session_for_this_run_only() const;
    // Forgets the session: secure storage (failures ignored), memory, and `signed_in` turns false.
    void clear_session_token();

    // Stores `token` only while the session is still `expected` (the token a request was sent with), so a
    // late answer after a sign-out or a newer sign-in changes nothing. Answers whether it was stored;
    // fails with `os` when secure storage refuses it, and then nothing changes; a session kept for this
    // run only is replaced in memory whatever secure storage says.
    Result<bool> replace_session_token(Secret const& expected, Secret token);
    // The rule for a 401: clears the session only when `sent` is still the token held, checked and
    // cleared in one step so that a token stored meanwhile survives. Answers whether it cleared.
    bool clear_session_token_if_current(Secret const& sent);

    // The `server` of the account: the base URL's text without its trailing "/".
    std::string server_url() const;
    Account account_snapshot() const;

    // Ends the session at the service (at most 10 s, outcome ignored), then clears it here. Never fails.
    boost::asio::awaitable<void> end_session();

    // A receiver of `signed_in`; the value at this moment counts as seen.
    WatchReceiver<bool> subscribe_signed_in() const { return m_signed_in.subscribe(); }

private:
    ApiClient(boost::urls::url base_url, std::shared_ptr<SecretStore> token_store, std::unique_ptr<HttpClient> http_client, std::optional<Secret> token, std::chrono::milliseconds sign_out_timeout);
    void clear_locked();

    boost::urls::url m_base_url;
    std::unique_ptr<HttpClient> m_http_client;
    std::shared_ptr<SecretStore> m_token_store;
    std::chrono::milliseconds m_sign_out_timeout;

    // Held across a whole store or clear (secure storage, memory, watch), so that no interleaving of two
    // of them can leave a token held while `signed_in` says false, or the reverse.
    std::mutex m_session_mutex;
    mutable std::shared_mutex m_token_mutex;
    std::optional<Secret> m_token;
    // Set while the token held is in memory only; under `m_token_mutex`.
    bool m_this_run_only = false;
    WatchSender<bool> m_signed_in;
};

// Builds the service client of `run`; a failure to build the HTTP client ends the process ("an HTTP client").
std::shared_ptr<ApiClient> new_api_client(boost::urls::url base_url, std::shared_ptr<SecretStore> token_store);
