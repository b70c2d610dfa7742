#include "auth/flow.h"

#include "auth/device_name.h"
#include "auth/oauth.h"
#include "net/api_calls.h"
#include "net/path_guard.h"
#include "net/reach.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <thread>
#include <utility>
#include <variant>

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

SignInCancel::SignInCancel(asio::any_io_executor executor)
    : m_channel(std::move(executor), 1)
{
}

void SignInCancel::fire()
{
    if (m_fired.exchange(true))
        return;
    m_channel.try_send(boost::system::error_code {});
}

asio::awaitable<void> SignInCancel::wait()
{
    // The one message may already have been taken by an earlier wait of the same sign-in.
    if (m_fired.load())
        co_return;
    co_await m_channel.async_receive(asio::use_awaitable);
}

std::shared_ptr<SignInCancel> SignInGate::replace(asio::any_io_executor executor)
{
    auto handle = std::make_shared<SignInCancel>(std::move(executor));
    std::shared_ptr<SignInCancel> older;
    {
        std::lock_guard lock(m_mutex);
        older = std::exchange(m_pending, handle);
    }
    if (older)
        older->fire();
    return handle;
}

void SignInGate::cancel()
{
    std::shared_ptr<SignInCancel> taken;
    {
        std::lock_guard lock(m_mutex);
        taken = std::move(m_pending);
        m_pending.reset();
    }
    if (taken)
        taken->fire();
}

bool SignInGate::commit(SignInCancel const& handle, std::function<void()> const& store)
{
    // A newer sign-in fires this handle before it can reach its own commit, so under this mutex an
    // older sign-in either stores first (and is overwritten later) or sees that it was replaced.
    std::lock_guard lock(m_commit_mutex);
    if (handle.fired())
        return false;
    store();
    return true;
}

namespace {

struct Exchanged {
    Secret token;
};

// Trades the authorisation code for the session token. There is no time-out beyond the client's
// connect time-out; cancelling the sign-in ends the request. The answer is read up to the limit of
// any service answer, so the token endpoint cannot make the program hold more than that.
asio::awaitable<Result<Exchanged>> exchange_code(ApiClient& client, std::string code, SignInSecrets const& secrets,
    std::string const& redirect_uri, std::string const& resource)
{
    HttpRequest request;
    request.method = "POST";
    request.url = service_url(client.base_url(), "/api/oauth/token");
    request.headers.push_back({ "Content-Type", "application/x-www-form-urlencoded" });
    request.body = token_request_body(code, secrets.code_verifier, redirect_uri, resource);
    auto answer = co_await client.http_client().send(std::move(request));
    if (!answer)
        co_return std::unexpected(std::move(answer.error()));

    auto body = co_await answer->read_body(limits::api_answer_bytes);
    if (answer->status() < 200 || answer->status() > 299) {
        // An unreadable error answer gives no reason, like one that names none.
        co_return std::unexpected(AppError::sign_in_error(refused_exchange_message(body ? std::string_view { *body } : std::string_view {})));
    }
    if (!body)
        co_return std::unexpected(std::move(body.error()));
    auto token = read_token_response(*body);
    if (!token)
        co_return std::unexpected(AppError::network_error(std::string(sign_in_texts::unreadable_token)));
    // The token becomes a header of every request: one that could not be sent safely is refused here,
    // as a rotated one would be.
    if (!is_header_safe_token(token->access_token.reveal()))
        co_return std::unexpected(AppError::network_error(std::string(sign_in_texts::unusable_token)));
    co_return Exchanged { std::move(token->access_token) };
}

enum class Stopped { cancelled, timed_out };

// Completes when the sign-in is cancelled or `limit` has passed, whichever comes first.
asio::awaitable<Stopped> until_stopped(SignInCancel& cancel, std::chrono::steady_clock::duration limit)
{
    asio::steady_timer deadline { co_await asio::this_coro::executor, limit };
    auto wait = deadline.async_wait(asio::use_awaitable);
    auto cancelled = cancel.wait();
    auto first = co_await (std::move(wait) || std::move(cancelled));
    co_return first.index() == 0 ? Stopped::timed_out : Stopped::cancelled;
}

AppError as_os_error(AppError error)
{
    if (error.kind == ErrorKind::os)
        return error;
    return AppError::os_error(std::move(error.message));
}

// Hands `url` to the opener and waits, without holding a thread, for the outcome it tells.
asio::awaitable<Result<void>> open_in_browser(Opener& opener, std::string const& url)
{
    // Named, and holding only references: GCC 12 mishandles non-trivial temporaries of a co_await.
    auto initiation = [&opener, &url](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        opener.open_url(url, [handler = std::move(handler), executor](Result<void> opened) mutable {
            asio::post(executor, [handler = std::move(handler), opened = std::move(opened)]() mutable { std::move(handler)(std::move(opened)); });
        });
    };
    auto token = asio::use_awaitable;
    co_return co_await asio::async_initiate<decltype(token), void(Result<void>)>(initiation, token);
}

}

std::string_view keyring_trouble(std::string_view failure)
{
    std::string lower(failure);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto says = [&lower](std::string_view words) { return lower.find(words) != std::string::npos; };
    if (says("locked"))
        return "locked";
    // No Secret Service on the bus, no bus to reach it, or a service without the keyring it was asked
    // to put the item in (a keyring daemon started without its login keyring).
    for (std::string_view missing : std::initializer_list<std::string_view> { "does not exist", "not provided by any", "no such object", "namehasnoowner",
             "serviceunknown", "could not connect", "autolaunch", secret_texts::unavailable }) {
        if (says(missing))
            return "noKeyring";
    }
    return "refused";
}

namespace {

void tell(SignInContext const& context, SignInProgress progress)
{
    if (context.progress)
        context.progress(progress);
}

// Runs `work` on a thread of its own and answers its result, holding no thread of the pool meanwhile:
// a keyring call blocks until the keyring answers, which may wait for the user.
template<typename T>
asio::awaitable<T> on_own_thread(std::move_only_function<T()> work)
{
    auto initiation = [&work](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        std::thread([work = std::move(work), handler = std::move(handler), executor]() mutable {
            auto result = work();
            asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable { std::move(handler)(std::move(result)); });
        }).detach();
    };
    auto token = asio::use_awaitable;
    co_return co_await asio::async_initiate<decltype(token), void(T)>(initiation, token);
}

// What keeping the exchanged token came to.
struct Kept {
    bool committed = false;               // false: the sign-in was cancelled or replaced first
    std::optional<std::string> forgotten; // the storage's failure when it is kept for this run only
};

// Keeps the exchanged token, unless the sign-in was cancelled or replaced, telling the buddy list
// when the keyring takes long enough to be asking the user something and when the session could only
// be kept for this run.
asio::awaitable<Kept> keep_token(SignInContext const& context, std::shared_ptr<SignInCancel> cancel, Secret token)
{
    auto kept = std::make_shared<std::atomic<bool>>(false);
    asio::steady_timer asking { co_await asio::this_coro::executor, context.limits.keyring_patience };
    asking.async_wait([kept, progress = context.progress](boost::system::error_code error) {
        if (!error && !kept->load() && progress)
            progress(SignInProgress { SignInProgress::Stage::keyring_asking, {}, {}, {} });
    });
    std::move_only_function<Kept()> work = [client = context.api_client, &gate = context.gate, cancel, token = std::move(token)]() mutable {
        Kept outcome;
        outcome.committed = gate.commit(*cancel, [&] { outcome.forgotten = client->keep_session_token(std::move(token)); });
        return outcome;
    };
    auto outcome = co_await on_own_thread(std::move(work));
    kept->store(true);
    asking.cancel();
    if (outcome.committed && outcome.forgotten) {
        auto trouble = std::string(keyring_trouble(*outcome.forgotten));
        tell(context, SignInProgress { SignInProgress::Stage::not_remembered, {}, *outcome.forgotten, std::move(trouble) });
    }
    co_return outcome;
}

asio::awaitable<Result<nlohmann::json>> sign_in_steps(SignInContext context)
{
    auto executor = co_await asio::this_coro::executor;
    auto& client = *context.api_client;

    if (client.is_signed_in()) {
        co_await client.end_session();
        clear_storage(*context.local_store);
    }

    // A browser sent to a service that does not answer shows only its own error page.
    if (auto reached = co_await check_service(client); !reached)
        co_return std::unexpected(std::move(reached.error()));

    auto listener = bind_loopback_listener(executor);
    if (!listener)
        co_return std::unexpected(std::move(listener.error()));
    boost::system::error_code port_error;
    auto port = listener->local_endpoint(port_error).port();
    if (port_error)
        co_return std::unexpected(AppError::io_error(port_error));
    auto redirect_uri = redirect_uri_for(port);

    auto secrets = make_sign_in_secrets();
    if (!secrets)
        co_return std::unexpected(std::move(secrets.error()));
    auto resource = resource_for(client.base_url());
    auto issuer = client.server_url();
    auto url = authorize_url(client.base_url(),
        AuthorizeRequest {
            .redirect_uri = redirect_uri,
            .code_challenge = secrets->code_challenge,
            .state = secrets->state,
            .resource = resource,
            .device_name = device_name(this_host_name()),
        });

    auto cancel = context.gate.replace(executor);

    // Without a browser the user opens the address in one; the listener waits for it all the same. The
    // address holds the challenge and the state, never the verifier, and the browser sees it anyway.
    auto opened = co_await open_in_browser(context.opener, url);
    if (!opened)
        tell(context, SignInProgress { SignInProgress::Stage::open_yourself, url, std::move(opened.error().message), {} });

    // Named first, so that nothing the race refers to is a temporary of the expression that awaits it.
    auto redirect = wait_for_redirect(std::move(*listener), secrets->state, issuer, context.limits.loopback);
    auto stop = until_stopped(*cancel, context.limits.redirect_wait);
    auto waited = co_await (std::move(redirect) || std::move(stop));
    // The listener went with the wait that ended: the exchange runs without it.
    if (waited.index() == 1) {
        auto reason = std::get<1>(waited) == Stopped::timed_out ? sign_in_texts::timed_out : sign_in_texts::cancelled;
        co_return std::unexpected(AppError::sign_in_error(reason));
    }
    auto& outcome = std::get<0>(waited);
    if (!outcome)
        co_return std::unexpected(as_os_error(std::move(outcome.error())));
    switch (outcome->kind) {
    case RedirectOutcome::Kind::denied:
        co_return std::unexpected(AppError::sign_in_error(outcome->text));
    case RedirectOutcome::Kind::elsewhere:
        co_return std::unexpected(AppError::sign_in_error(sign_in_texts::elsewhere));
    case RedirectOutcome::Kind::code:
        break;
    }

    // A newer sign-in or a cancel also ends the exchange, so an abandoned one never keeps its token.
    auto exchange = exchange_code(client, std::move(outcome->text), *secrets, redirect_uri, resource);
    auto cancelled = cancel->wait();
    auto exchanged = co_await (std::move(exchange) || std::move(cancelled));
    if (exchanged.index() == 1)
        co_return std::unexpected(AppError::sign_in_error(sign_in_texts::cancelled));
    auto& token = std::get<0>(exchanged);
    if (!token)
        co_return std::unexpected(std::move(token.error()));

    auto kept = co_await keep_token(context, cancel, std::move(token->token));
    if (!kept.committed)
        co_return std::unexpected(AppError::sign_in_error(sign_in_texts::cancelled));

    if (context.focus_buddy_list)
        context.focus_buddy_list();
    co_return account_json(client.account_snapshot());
}

}

asio::awaitable<Result<nlohmann::json>> sign_in(SignInContext context)
{
    // The races below (listener, time limit, cancel, exchange) are groups of operations that share
    // their cancellation signals: they must not run on several worker threads at once.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, sign_in_steps(std::move(context)), asio::use_awaitable);
}

void cancel_sign_in(SignInGate& gate)
{
    gate.cancel();
}

asio::awaitable<nlohmann::json> sign_out(std::shared_ptr<ApiClient> client)
{
    co_await client->end_session();
    co_return account_json(client->account_snapshot());
}
