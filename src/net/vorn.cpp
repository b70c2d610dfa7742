/*
 * Holds the service's base URL, an HTTP client and the session token, which is mirrored to a
 * SecretStore. m_token_mutex guards the token and its this-run-only flag for short reads and
 * writes. m_session_mutex serializes each whole sequence of storage write or delete followed by
 * the memory update. m_signed_in is set after every change so that subscribers see the new state.
 * end_session asks the service to end the session and then clears it locally.
 */
#include "net/vorn.h"

#include "net/path_guard.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

std::string server_url(std::string_view base_url_text)
{
    while (base_url_text.ends_with('/'))
        base_url_text.remove_suffix(1);
    return std::string(base_url_text);
}

ApiClient::ApiClient(boost::urls::url base_url, std::shared_ptr<SecretStore> token_store, std::unique_ptr<HttpClient> http_client, std::optional<Secret> token, std::chrono::milliseconds sign_out_timeout)
    : m_base_url(std::move(base_url))
    , m_http_client(std::move(http_client))
    , m_token_store(std::move(token_store))
    , m_sign_out_timeout(sign_out_timeout)
    , m_token(std::move(token))
    , m_signed_in(m_token.has_value())
{
}

Result<std::shared_ptr<ApiClient>> ApiClient::create(boost::urls::url base_url, std::shared_ptr<SecretStore> token_store, ApiClientOptions options)
{
    // The token is read before the HTTP client is made; if that fails, the error is returned and
    // the token is dropped.
    auto token = token_store->read_secret_or_none();
    auto http_client = HttpClient::create(std::move(options.http));
    if (!http_client)
        return std::unexpected(std::move(http_client.error()));
    return std::shared_ptr<ApiClient>(new ApiClient(std::move(base_url), std::move(token_store), std::move(*http_client), std::move(token), options.sign_out_timeout));
}

std::shared_ptr<ApiClient> new_api_client(boost::urls::url base_url, std::shared_ptr<SecretStore> token_store)
{
    auto client = ApiClient::create(std::move(base_url), std::move(token_store));
    // A client that cannot be made ends the process, after its message is printed to stderr.
    if (!client) {
        std::fprintf(stderr, "an HTTP client: %s\n", client.error().message.c_str());
        std::abort();
    }
    return std::move(*client);
}

std::optional<Secret> ApiClient::session_token() const
{
    std::shared_lock lock(m_token_mutex);
    return m_token;
}

bool ApiClient::is_signed_in() const
{
    std::shared_lock lock(m_token_mutex);
    return m_token.has_value();
}

void ApiClient::with_bearer(HttpRequest& request, Secret const& token)
{
    std::string value = "Bearer ";
    value += token.reveal();
    request.authorization = Secret { std::move(value) };
}

Result<void> ApiClient::store_session_token(Secret token)
{
    // Storage is written first; on failure the error is returned and the token and flag in memory
    // stay as they were.
    std::lock_guard session(m_session_mutex);
    if (auto written = m_token_store->write_secret(token); !written)
        return written;
    {
        std::unique_lock lock(m_token_mutex);
        m_token = std::move(token);
        m_this_run_only = false;
    }
    m_signed_in.set(true);
    return {};
}

std::optional<std::string> ApiClient::keep_session_token(Secret token)
{
    std::lock_guard session(m_session_mutex);
    auto written = m_token_store->write_secret(token);
    {
        std::unique_lock lock(m_token_mutex);
        m_token = std::move(token);
        // Unlike store_session_token, the token is kept in memory even when storage refuses it;
        // the session is then marked as this run's only, and the storage error's text is returned.
        m_this_run_only = !written;
    }
    m_signed_in.set(true);
    if (!written)
        return std::move(written.error().message);
    return std::nullopt;
}

bool ApiClient::is_session_for_this_run_only() const
{
    std::shared_lock lock(m_token_mutex);
    return m_token && m_this_run_only;
}

void ApiClient::clear_session_token()
{
    std::lock_guard session(m_session_mutex);
    clear_locked();
}

bool ApiClient::clear_session_token_if_current(Secret const& sent)
{
    std::lock_guard session(m_session_mutex);
    // The comparison is made under m_session_mutex, so no store or replace can slip in between it
    // and the clear; a token stored after `sent` differs and survives.
    auto current = session_token();
    if (!current || !(*current == sent))
        return false;
    clear_locked();
    return true;
}

void ApiClient::clear_locked()
{
    // Callers hold m_session_mutex. Storage is deleted before memory, and only then does the watch
    // turn false.
    m_token_store->delete_secret();
    {
        std::unique_lock lock(m_token_mutex);
        m_token.reset();
        m_this_run_only = false;
    }
    m_signed_in.set(false);
}

Result<bool> ApiClient::replace_session_token(Secret const& expected, Secret token)
{
    std::lock_guard session(m_session_mutex);
    bool this_run_only = false;
    {
        std::shared_lock lock(m_token_mutex);
        // A missing or different token answers false, not an error: the caller's `expected` is
        // stale.
        if (!m_token || !(*m_token == expected))
            return false;
        this_run_only = m_this_run_only;
    }
    // A session secure storage never held stays usable when storage still refuses its rotated token.
    auto written = m_token_store->write_secret(token);
    // A stored session whose rotated token cannot be written fails and keeps its old token. A
    // this-run-only session takes the new token in memory and stays this run's only.
    if (!written && !this_run_only)
        return std::unexpected(std::move(written.error()));
    {
        std::unique_lock lock(m_token_mutex);
        m_token = std::move(token);
        m_this_run_only = !written;
    }
    m_signed_in.set(true);
    return true;
}

std::string ApiClient::server_url() const
{
    return ::server_url(m_base_url.buffer());
}

Account ApiClient::account_snapshot() const
{
    return { is_signed_in(), server_url() };
}

boost::asio::awaitable<void> ApiClient::end_session()
{
    auto token = session_token();
    if (token) {
        HttpRequest request;
        request.method = "POST";
        // The sign-out path replaces the base URL's own path at its origin.
        request.url = service_url(m_base_url, "/api/auth/sign-out");
        request.headers.push_back({ "Content-Type", "application/json" });
        request.body = "{}";
        request.timeout = m_sign_out_timeout;
        with_bearer(request, *token);
        // Only the arrival of the head matters; the body is never read and the outcome is ignored.
        auto answer = co_await m_http_client->send(std::move(request));
        (void)answer;
    }
    // The session is cleared whether or not there was a token or the request got an answer.
    clear_session_token();
}
